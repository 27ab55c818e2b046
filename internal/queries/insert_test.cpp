/*
 * Compares the built insert statements with their full SQL text, and their arguments by column
 * name and rendered value. Text and arguments are made separately, so the tests check both: a
 * parameter number without its argument, or arguments in another order, would store values in the
 * wrong columns. Columns and Rendered pull the two sides of the arguments out of a statement.
 * FillTimes is tested on bare base records.
 */
#include "internal/queries/insert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace queries {
namespace {

namespace orm = platform::orm;
using models::BaseRecord;
using models::ClusterConfig;
using models::Timestamp;
using models::User;
using std::chrono::seconds;

constexpr std::string_view kUserInsert =
    R"(INSERT INTO "users" ("created_at","updated_at","deleted_at","username","password",)"
    R"("raw_kube_config") VALUES ($1,$2,$3,$4,$5,$6) RETURNING "id")";
// The column list is left open on purpose: each case goes on either with the closing parenthesis
// or with ,"id" first.
constexpr std::string_view kClusterColumns =
    R"(INSERT INTO "cluster_configs" ("created_at","updated_at","deleted_at","name","server",)"
    R"("context","user","user_id")";
constexpr std::string_view kClusterTail =
    R"( ON CONFLICT ("id") DO UPDATE SET "user_id"="excluded"."user_id" RETURNING "id")";

// Two different times, so that a mix-up of the created and updated times can be told apart.
const Timestamp kCreated = Timestamp(seconds(1'700'000'000));
const Timestamp kUpdated = Timestamp(seconds(1'700'000'100));

std::vector<std::string> Columns(const orm::Statement& statement) {
  std::vector<std::string> columns;
  for (const orm::Arg& arg : statement.args) columns.push_back(arg.Column());
  return columns;
}

std::vector<std::string> Rendered(const orm::Statement& statement) {
  std::vector<std::string> values;
  for (const orm::Arg& arg : statement.args) values.push_back(arg.Rendered());
  return values;
}

User SomeUser() {
  User user;
  user.CreatedAt = kCreated;
  user.UpdatedAt = kUpdated;
  user.Username = "ann";
  user.Password = "$argon2id$hash";
  return user;
}

// The user without an ID goes first, which makes UserInsert build its kept text for new users. The
// preset user that follows must still get a text of its own, with id as a seventh column.
TEST(UserInsertTest, KeyColumnOnlyWhenPreset) {
  User fresh = SomeUser();
  orm::Statement statement = UserInsert(fresh);
  EXPECT_EQ(statement.sql, kUserInsert);
  EXPECT_EQ(Columns(statement),
            (std::vector<std::string>{"created_at", "updated_at", "deleted_at", "username",
                                      "password", "raw_kube_config"}));
  std::vector<std::string> values = Rendered(statement);
  EXPECT_EQ(values[2], "NULL");
  EXPECT_EQ(values[3], "'ann'");
  // Rendering hides the password hash, while the username above is shown in plain.
  EXPECT_EQ(values[4], "'<redacted>'");
  EXPECT_EQ(values[5], "NULL");

  User preset = SomeUser();
  preset.ID = 42;
  // Empty but present, so it must be sent as '' and not as the NULL that the absent value gave
  // above.
  preset.RawKubeConfig = "";
  statement = UserInsert(preset);
  EXPECT_EQ(statement.sql,
            R"(INSERT INTO "users" ("created_at","updated_at","deleted_at","username","password",)"
            R"("raw_kube_config","id") VALUES ($1,$2,$3,$4,$5,$6,$7) RETURNING "id")");
  ASSERT_EQ(statement.args.size(), 7u);
  EXPECT_EQ(statement.args[6].Column(), "id");
  EXPECT_EQ(statement.args[6].Rendered(), "42");
  EXPECT_EQ(statement.args[5].Rendered(), "''");
}

TEST(ClusterInsertTest, OneRowPerEntryAndDefaultForUnsetKeys) {
  struct Case {
    std::string name;
    std::vector<uint64_t> ids;
    std::string values;
    std::vector<std::string> keyArgs;  // rendered id arguments, in order
  } cases[] = {
      {"one new entry", {0}, R"() VALUES ($1,$2,$3,$4,$5,$6,$7,$8))", {}},
      {"two new entries",
       {0, 0},
       R"() VALUES ($1,$2,$3,$4,$5,$6,$7,$8),($9,$10,$11,$12,$13,$14,$15,$16))",
       {}},
      {"a preset key among new ones",
       {0, 7, 0},
       R"(,"id") VALUES ($1,$2,$3,$4,$5,$6,$7,$8,DEFAULT),($9,$10,$11,$12,$13,$14,$15,$16,$17),)"
       R"(($18,$19,$20,$21,$22,$23,$24,$25,DEFAULT))",
       {"7"}},
  };
  for (const Case& c : cases) {
    std::vector<ClusterConfig> clusters;
    for (uint64_t id : c.ids) {
      ClusterConfig cluster;
      cluster.ID = id;
      cluster.CreatedAt = kCreated;
      cluster.UpdatedAt = kCreated;
      // The size before the push gives the names n0, n1 and so on.
      cluster.Name = "n" + std::to_string(clusters.size());
      // Both kinds of quote are in the value, yet the expected SQL does not change, because values
      // travel as arguments and not in the text.
      cluster.User = "it's \"me\"";
      cluster.UserID = 9;
      clusters.push_back(cluster);
    }
    orm::Statement statement = ClusterInsert(clusters);
    EXPECT_EQ(statement.sql, std::string(kClusterColumns) + c.values + std::string(kClusterTail))
        << c.name;
    std::vector<std::string> keyArgs;
    for (const orm::Arg& arg : statement.args) {
      if (arg.Column() == "id") keyArgs.push_back(arg.Rendered());
    }
    EXPECT_EQ(keyArgs, c.keyArgs) << c.name;
    // Eight values per row plus one for each preset key: the last case gives 8 * 3 + 1 = 25, the
    // highest parameter number in its text.
    EXPECT_EQ(statement.args.size(), 8 * c.ids.size() + c.keyArgs.size()) << c.name;
    EXPECT_EQ(statement.args[3].Rendered(), "'n0'") << c.name;
    // Index 6 is the user column of the first row. The rendered form escapes the single quote with
    // a backslash and leaves the double quotes alone.
    EXPECT_EQ(statement.args[6].Rendered(), R"('it\'s "me"')") << c.name;
    EXPECT_EQ(statement.args[7].Column(), "user_id") << c.name;
    EXPECT_EQ(statement.args[7].Rendered(), "9") << c.name;
  }
}

// Each time is judged by itself: a record with only its created time set keeps that one and gets
// `now` for the other. DeletedAt stays absent, as filling it would mark the record deleted.
TEST(FillTimesTest, FillsOnlyUnsetTimes) {
  const Timestamp now = Timestamp(seconds(1'800'000'000));
  BaseRecord unset;
  FillTimes(unset, now);
  EXPECT_EQ(unset.CreatedAt, now);
  EXPECT_EQ(unset.UpdatedAt, now);
  EXPECT_FALSE(unset.DeletedAt.has_value());

  BaseRecord created{.ID = 0, .CreatedAt = kCreated, .UpdatedAt = {}, .DeletedAt = {}};
  FillTimes(created, now);
  EXPECT_EQ(created.CreatedAt, kCreated);
  EXPECT_EQ(created.UpdatedAt, now);
}

}  // namespace
}  // namespace queries
