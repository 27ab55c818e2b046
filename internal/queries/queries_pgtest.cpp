// CreateUser against a real PostgreSQL 15 that logs every statement it receives: the texts,
// parameters and transaction the server saw, and what ended up in the tables.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/queries/queries.h"
#include "platform/pq/run_blocking.h"
#include "testsupport/delay_proxy.h"
#include "testsupport/pg_cluster.h"

namespace queries {
namespace {

namespace orm = platform::orm;
using platform::Error;

// The text for a user whose ID is 0: there is no "id" column, so the database assigns the key and
// RETURNING hands it back.
constexpr std::string_view kUserInsert =
    R"(INSERT INTO "users" ("created_at","updated_at","deleted_at","username","password",)"
    R"("raw_kube_config") VALUES ($1,$2,$3,$4,$5,$6) RETURNING "id")";
// Two rows of eight columns, so row one takes $1 to $8 and row two $9 to $16; user_id is the last
// of each, $8 and $16.
constexpr std::string_view kTwoClusterInsert =
    R"(INSERT INTO "cluster_configs" ("created_at","updated_at","deleted_at","name","server",)"
    R"("context","user","user_id") VALUES ($1,$2,$3,$4,$5,$6,$7,$8),)"
    R"(($9,$10,$11,$12,$13,$14,$15,$16) ON CONFLICT ("id") DO UPDATE SET )"
    R"("user_id"="excluded"."user_id" RETURNING "id")";
// Must reach the table unchanged but never appear in a diagnostic; the tests look for this exact
// text in both places.
constexpr std::string_view kHash = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA";

// One statement as the server's statement log shows it.
struct Logged {
  std::string sql;
  std::vector<std::string> params;  // "$1 = 'x'" ...; empty for a statement without any
};

// Splits "$1 = 'a', $2 = NULL" at each ", $" that starts the next parameter.
std::vector<std::string> SplitParams(const std::string& text) {
  std::vector<std::string> params;
  size_t start = 0;
  // For "$1 = 'a', $2 = NULL" the separator is found at 8, so the first piece is "$1 = 'a'" and
  // the next search starts at 10, on the "$". Quotes are not looked at, so a value must not itself
  // contain ", $".
  for (size_t next; (next = text.find(", $", start)) != std::string::npos; start = next + 2) {
    params.push_back(text.substr(start, next - start));
  }
  // The last parameter has no separator after it; a text with a single parameter comes out whole
  // here.
  params.push_back(text.substr(start));
  return params;
}

// Leaves the ID, the times and the clusters at their defaults, so a test sets only what it is
// about.
models::User NewUser(std::string name) {
  models::User user;
  user.Username = std::move(name);
  user.Password = std::string(kHash);
  return user;
}

// One server is shared by the whole suite, since starting it for each test would be slow.
// Isolation comes from SetUp: emptied tables, a new handle and a new starting offset in the log.
// Tests that open a second handle move that offset again themselves.
class CreateUserTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Statements() depends on log_statement = 'all': without it the server would not log the
    // statements that the tests count and compare.
    pg_ = std::make_unique<testsupport::PgCluster>(
        testsupport::PgOptions{.port = 0,
                               .password = "test password",
                               .auth = "scram-sha-256",
                               .settings = {"log_statement = 'all'"}});
    std::ifstream file(std::string(VANTREL_SOURCE_DIR) + "/db/schema.sql");
    std::stringstream schema;
    schema << file.rdbuf();
    // SET ROLE comes first so that the tables belong to vantrel, the role the handle connects as.
    pg_->Psql("SET ROLE vantrel;\n" + schema.str());
    // Gets no tables at all, so that the very first insert of a create fails there.
    pg_->Psql("CREATE DATABASE empty OWNER vantrel");
    pg_->Psql("CREATE DATABASE users_only OWNER vantrel");
    // Loads the schema only up to the cluster table, so that the user insert works and the cluster
    // insert fails. This needs db/schema.sql to create "users" before "cluster_configs", with
    // exactly this spelling of the CREATE TABLE.
    pg_->Psql("SET ROLE vantrel;\n" +
                  schema.str().substr(0, schema.str().find("CREATE TABLE \"cluster_configs\"")),
              "users_only");
  }
  // Released here and not left to static destruction, so the cluster goes away while the test
  // program is still fully running.
  static void TearDownTestSuite() { pg_.reset(); }

  void SetUp() override {
    // RESTART IDENTITY makes the next generated key 1 again; the tests expect exact IDs and would
    // otherwise depend on the order they run in.
    pg_->Psql(R"(TRUNCATE "users", "cluster_configs" RESTART IDENTITY)");
    db_ = Open(pg_->ConnectionString());
    // Taken last, so that the TRUNCATE and whatever opening the handle sent stay out of
    // Statements().
    logStart_ = Log().size();
  }

  // Diagnostics of slow operations are left to the test that times them: on a loaded machine
  // a create that opens a connection may well take 100 ms.
  std::unique_ptr<orm::DB> Open(const std::string& connectionString) {
    auto db = platform::pq::RunBlocking(orm::DB::Open(
        connectionString,
        orm::Options{.diagnostics = std::make_shared<platform::linelog::LineLogger>(lines_, ""),
                     .slowThreshold = std::chrono::seconds(30),
                     .clock = nullptr}));
    // Thrown because ASSERT macros only work in functions returning void; GoogleTest reports the
    // exception as a failure of the test.
    if (!db) throw std::runtime_error(db.error().Text());
    return std::move(*db);
  }

  std::string ConnectionTo(std::string_view database) const {
    std::string connection = pg_->ConnectionString();
    // 14 is the length of "dbname=vantrel". If the connection string lacks that text, find gives
    // npos and replace throws, so a test cannot go on against the wrong database.
    return connection.replace(connection.find("dbname=vantrel"), 14,
                              "dbname=" + std::string(database));
  }

  std::expected<models::User*, Error> Create(orm::DB& db, models::User& user) {
    // Blocks until the coroutine has finished, so `user` can be checked as soon as this returns.
    return platform::pq::RunBlocking(CreateUser(db, user));
  }

  // Reads the whole file anew on each call, so the size of one result can serve as the starting
  // offset in a later one.
  static std::string Log() {
    std::ifstream file(pg_->LogPath());
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  // The statements the server logged since the test began.
  std::vector<Logged> Statements() const {
    std::vector<Logged> statements;
    std::istringstream log(Log().substr(logStart_));
    for (std::string line; std::getline(log, line);) {
      // Statements sent as plain text, such as "begin" and "commit", are logged in this form; the
      // prefix is 17 characters long.
      if (size_t at = line.find("LOG:  statement: "); at != std::string::npos) {
        statements.push_back({line.substr(at + 17), {}});
      } else if (size_t at = line.find("LOG:  execute "); at != std::string::npos) {
        // Prepared statements are logged as "execute", a statement name, ": " and the SQL. The
        // search starts after the 14 characters of the prefix, and the + 2 skips the ": " so that
        // the name is dropped.
        statements.push_back({line.substr(line.find(": ", at + 14) + 2), {}});
      } else if (size_t at = line.find("DETAIL:  parameters: ");
                 at != std::string::npos && !statements.empty()) {
        // The server logs parameters on a line of their own after the statement, so they go to the
        // latest entry. The prefix is 21 characters long. A parameter line before any statement is
        // ignored.
        statements.back().params = SplitParams(line.substr(at + 21));
      }
    }
    return statements;
  }

  static inline std::unique_ptr<testsupport::PgCluster> pg_;
  // Shared with the loggers of the handles a test opens, so their diagnostics all collect here.
  std::shared_ptr<platform::io::MemorySink> lines_ = std::make_shared<platform::io::MemorySink>();
  std::unique_ptr<orm::DB> db_;
  // Byte offset into the server log; what lies before it belongs to setup or to earlier work.
  size_t logStart_ = 0;
};

TEST_F(CreateUserTest, NewUserIsOneInsertInATransaction) {
  models::User user = NewUser("ann");
  std::expected<models::User*, Error> created = Create(*db_, user);
  ASSERT_TRUE(created.has_value()) << created.error().Text();
  EXPECT_EQ(*created, &user);

  std::vector<Logged> statements = Statements();
  // Exactly begin, insert and commit: an extra round trip, such as a separate query for the key,
  // would fail here.
  ASSERT_EQ(statements.size(), 3u);
  EXPECT_EQ(statements[0].sql, "begin");
  EXPECT_EQ(statements[1].sql, kUserInsert);
  const std::vector<std::string>& params = statements[1].params;
  ASSERT_EQ(params.size(), 6u);
  // Cuts "$1 = " and "$2 = ", five characters each, and compares the rest: both times must come
  // from a single clock read.
  EXPECT_EQ(params[0].substr(5), params[1].substr(5));  // the same instant after "$n = "
  EXPECT_EQ(params[2], "$3 = NULL");
  EXPECT_EQ(params[3], "$4 = 'ann'");
  EXPECT_EQ(params[4], "$5 = '" + std::string(kHash) + "'");
  // An unset RawKubeConfig goes out as NULL and not as an empty value.
  EXPECT_EQ(params[5], "$6 = NULL");
  EXPECT_EQ(statements[2].sql, "commit");

  EXPECT_EQ(user.ID, 1u);
  EXPECT_TRUE(models::IsSet(user.CreatedAt));
  EXPECT_EQ(user.CreatedAt, user.UpdatedAt);
  // psql prints a row with "|" between columns and booleans as "t", so the three checks at the end
  // read "t|t|t".
  EXPECT_EQ(pg_->Psql(R"(SELECT id, username, password, deleted_at IS NULL,
                                raw_kube_config IS NULL, created_at = updated_at FROM users)"),
            "1|ann|" + std::string(kHash) + "|t|t|t\n");
  EXPECT_EQ(pg_->Psql("SELECT count(*) FROM cluster_configs"), "0\n");
  // A create that succeeds below the slow threshold writes no diagnostic.
  EXPECT_EQ(lines_->Text(), "");
}

// Prepared statements live in a server session and vanish with it. After the handle's sessions are
// killed, the next create has to prepare its insert anew on another connection, without the caller
// seeing an error.
TEST_F(CreateUserTest, AReconnectedPoolPreparesItsStatementsAgain) {
  models::User first = NewUser("gina");
  ASSERT_TRUE(Create(*db_, first).has_value());
  pg_->Psql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = 'vantrel'");
  // pg_terminate_backend only signals the sessions, so this waits for them to go, for at least 100
  // times 10 ms before giving up. The count can reach 0 only because Psql itself is not connected
  // as vantrel.
  for (int i = 0; i < 100 && pg_->Psql("SELECT count(*) FROM pg_stat_activity WHERE usename = "
                                       "'vantrel'") != "0\n";
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // Leaves the first user's statements out, so the three expected below are the second create's
  // alone.
  logStart_ = Log().size();

  models::User second = NewUser("hal");
  std::expected<models::User*, Error> created = Create(*db_, second);
  ASSERT_TRUE(created.has_value()) << created.error().Text();
  EXPECT_EQ(second.ID, 2u);
  std::vector<Logged> statements = Statements();
  ASSERT_EQ(statements.size(), 3u);
  EXPECT_EQ(statements[0].sql, "begin");
  EXPECT_EQ(statements[1].sql, kUserInsert);
  ASSERT_EQ(statements[1].params.size(), 6u);
  EXPECT_EQ(statements[1].params[3], "$4 = 'hal'");
  EXPECT_EQ(statements[2].sql, "commit");
  // Replacing the lost connection must not show up as a failed operation either.
  EXPECT_EQ(lines_->Text(), "");
}

TEST_F(CreateUserTest, PresetIDAndCreatedAtAreKept) {
  models::User user = NewUser("bob");
  user.ID = 1000;
  // A fixed time in 2020, so that UpdatedAt, which is filled from the clock, is certain to be
  // later.
  user.CreatedAt = models::Timestamp(std::chrono::seconds(1'600'000'000));
  // The explicit length 14 counts the 12 characters of "kind: Config", the zero byte and 0xff;
  // without it the string would end at the zero. The hex below ends in 00ff, which shows that both
  // bytes were stored.
  user.RawKubeConfig = std::string("kind: Config\0\xff", 14);
  ASSERT_TRUE(Create(*db_, user).has_value());

  std::vector<Logged> statements = Statements();
  ASSERT_EQ(statements.size(), 3u);
  // A preset ID adds "id" as the last column, with $7 as its value; RETURNING then gives back the
  // same 1000.
  EXPECT_EQ(statements[1].sql,
            R"(INSERT INTO "users" ("created_at","updated_at","deleted_at","username","password",)"
            R"("raw_kube_config","id") VALUES ($1,$2,$3,$4,$5,$6,$7) RETURNING "id")");
  ASSERT_EQ(statements[1].params.size(), 7u);
  EXPECT_EQ(statements[1].params[6], "$7 = '1000'");
  EXPECT_EQ(user.ID, 1000u);
  EXPECT_EQ(user.CreatedAt, models::Timestamp(std::chrono::seconds(1'600'000'000)));
  EXPECT_NE(user.UpdatedAt, user.CreatedAt);
  EXPECT_EQ(pg_->Psql("SELECT id, extract(epoch FROM created_at)::bigint, updated_at > created_at,"
                      " encode(raw_kube_config, 'hex') FROM users"),
            "1000|1600000000|t|6b696e643a20436f6e66696700ff\n");
}

TEST_F(CreateUserTest, ClustersFollowInTheSameTransaction) {
  models::User user = NewUser("carol");
  for (std::string name : {"prod", "staging"}) {
    models::ClusterConfig cluster;
    cluster.Name = name;
    cluster.Server = "https://" + name + ":6443";
    cluster.Context = name + "-ctx";
    cluster.User = "admin";
    user.Clusters.push_back(cluster);
  }
  ASSERT_TRUE(Create(*db_, user).has_value());

  std::vector<Logged> statements = Statements();
  ASSERT_EQ(statements.size(), 4u);
  EXPECT_EQ(statements[0].sql, "begin");
  EXPECT_EQ(statements[1].sql, kUserInsert);
  EXPECT_EQ(statements[2].sql, kTwoClusterInsert);
  ASSERT_EQ(statements[2].params.size(), 16u);
  EXPECT_EQ(statements[2].params[3], "$4 = 'prod'");
  // Each row has eight values, so the names are $4 and $12 and the user IDs $8 and $16. The value
  // 1 is the key the first insert returned, so the cluster statement was built after that result
  // had been read.
  EXPECT_EQ(statements[2].params[7], "$8 = '1'");
  EXPECT_EQ(statements[2].params[11], "$12 = 'staging'");
  EXPECT_EQ(statements[2].params[15], "$16 = '1'");
  EXPECT_EQ(statements[3].sql, "commit");

  ASSERT_EQ(user.ID, 1u);
  // The returned keys are matched to the clusters by position: the first row's to "prod", the
  // second's to "staging".
  EXPECT_EQ(user.Clusters[0].ID, 1u);
  EXPECT_EQ(user.Clusters[1].ID, 2u);
  for (const models::ClusterConfig& cluster : user.Clusters) {
    EXPECT_EQ(cluster.UserID, user.ID);
    EXPECT_TRUE(models::IsSet(cluster.CreatedAt));
    EXPECT_EQ(cluster.CreatedAt, cluster.UpdatedAt);
  }
  EXPECT_EQ(pg_->Psql(R"(SELECT id, name, server, context, "user", user_id FROM cluster_configs
                         ORDER BY id)"),
            "1|prod|https://prod:6443|prod-ctx|admin|1\n"
            "2|staging|https://staging:6443|staging-ctx|admin|1\n");
}

TEST_F(CreateUserTest, PresetClusterKeyAndDefaultKeysTogether) {
  models::User user = NewUser("erin");
  // ID 0 means the database picks the key, 50 is kept. Both go into one statement, so the first
  // row needs a placeholder for its key.
  for (uint64_t id : {uint64_t{0}, uint64_t{50}}) {
    models::ClusterConfig cluster;
    cluster.ID = id;
    cluster.Name = "c" + std::to_string(id);
    user.Clusters.push_back(cluster);
  }
  std::expected<models::User*, Error> created = Create(*db_, user);
  ASSERT_TRUE(created.has_value()) << created.error().Text();
  std::vector<Logged> statements = Statements();
  ASSERT_EQ(statements.size(), 4u);
  EXPECT_NE(statements[2].sql.find(R"("user_id","id") VALUES ($1,$2,$3,$4,$5,$6,$7,$8,DEFAULT),)"
                                   R"(($9,$10,$11,$12,$13,$14,$15,$16,$17) ON CONFLICT)"),
            std::string::npos)
      << statements[2].sql;
  // DEFAULT takes no parameter: 8 values for the first row and 9 for the second make 17.
  EXPECT_EQ(statements[2].params.size(), 17u);
  EXPECT_EQ(user.Clusters[0].ID, 1u);
  EXPECT_EQ(user.Clusters[1].ID, 50u);
  EXPECT_EQ(pg_->Psql("SELECT id, name, user_id FROM cluster_configs ORDER BY id"),
            "1|c0|1\n50|c50|1\n");
}

TEST_F(CreateUserTest, UsernameIsStoredExactly) {
  // Holds a quote, a statement end, a comment mark, a backslash and a parameter marker. The name
  // travels as a parameter, so the SQL stays the same as for any other user and the text comes
  // back byte for byte.
  const std::string name = R"(Robert'); DROP TABLE "users"; -- \' $1 SELECT)";
  models::User user = NewUser(name);
  ASSERT_TRUE(Create(*db_, user).has_value());
  EXPECT_EQ(Statements()[1].sql, kUserInsert);
  EXPECT_EQ(pg_->Psql("SELECT username FROM users"), name + "\n");
}

TEST_F(CreateUserTest, MissingTableFailsRollsBackAndKeepsTheID) {
  std::unique_ptr<orm::DB> db = Open(ConnectionTo("empty"));
  // Moved after the second handle is open, so that only the create's own statements are counted.
  logStart_ = Log().size();

  models::User user = NewUser("dave");
  std::expected<models::User*, Error> created = Create(*db, user);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().Text(), R"(ERROR: relation "users" does not exist (SQLSTATE 42P01))");
  EXPECT_EQ(user.ID, 0u);

  // The server refuses the insert while preparing it, so it shows up as the failed statement.
  std::vector<Logged> statements = Statements();
  ASSERT_EQ(statements.size(), 2u);
  EXPECT_EQ(statements[0].sql, "begin");
  EXPECT_EQ(statements[1].sql, "rollback");
  // PostgreSQL logs the text of a statement that failed under "STATEMENT:"; this shows that it was
  // the user insert that was refused.
  EXPECT_NE(Log().find("STATEMENT:  " + std::string(kUserInsert), logStart_), std::string::npos);

  // The failed insert's diagnostic names the call in CreateUser, by its path from the source
  // root and not the build machine's, and never shows the hash.
  const std::string diagnostics = lines_->Text();
  // The path follows the color sequence directly, so a build directory in front of it would make
  // this search fail.
  EXPECT_NE(diagnostics.find("\x1b[31;1minternal/queries/queries.cpp:"), std::string::npos)
      << diagnostics;
  EXPECT_NE(diagnostics.find(created.error().Text()), std::string::npos) << diagnostics;
  // The username stays readable while the password's place holds the marker.
  EXPECT_NE(diagnostics.find("'dave','<redacted>'"), std::string::npos) << diagnostics;
  EXPECT_EQ(diagnostics.find(kHash), std::string::npos) << diagnostics;
}

TEST_F(CreateUserTest, FailedClusterInsertRollsBackTheUser) {
  std::unique_ptr<orm::DB> db = Open(ConnectionTo("users_only"));
  logStart_ = Log().size();

  models::User user = NewUser("frank");
  // An empty cluster is enough, since its only purpose is to make the create go on to the second
  // insert.
  user.Clusters.emplace_back();
  std::expected<models::User*, Error> created = Create(*db, user);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().Text(),
            R"(ERROR: relation "cluster_configs" does not exist (SQLSTATE 42P01))");
  // The user insert had succeeded and set a new ID; CreateUser has put back the 0 from before the
  // call.
  EXPECT_EQ(user.ID, 0u);
  EXPECT_EQ(user.Clusters[0].ID, 0u);

  std::vector<Logged> statements = Statements();
  // The cluster insert is missing here because it is refused while being prepared and is never
  // executed.
  ASSERT_EQ(statements.size(), 3u);
  EXPECT_EQ(statements[0].sql, "begin");
  EXPECT_EQ(statements[1].sql, kUserInsert);
  EXPECT_EQ(statements[2].sql, "rollback");
  EXPECT_EQ(pg_->Psql("SELECT count(*) FROM users", "users_only"), "0\n");
}

// A create is timed from before its connection is taken and its transaction begun: a slow
// open, or a slow "begin", makes it a slow operation, and a failed open is timed as well.
TEST_F(CreateUserTest, ElapsedTimeRunsFromBeforeTheConnectionAndTheBegin) {
  using namespace std::chrono_literals;
  struct Case {
    std::string name;
    testsupport::DelayProxy::Delays delays;
    bool databaseUp;
  };
  const Case cases[] = {
      {"slow connection open", {.connect = 150ms, .marker = "", .marked = 0ms}, true},
      {"slow begin", {.connect = 0ms, .marker = "begin", .marked = 150ms}, true},
      {"slow failed open", {.connect = 150ms, .marker = "", .marked = 0ms}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // When the database is to be down, the proxy forwards to a port from FreePort in place of the
    // server's, so the open is delayed and then fails.
    const int upstream = c.databaseUp ? pg_->Port() : testsupport::FreePort();
    testsupport::DelayProxy proxy(upstream, c.delays);
    std::string connection = pg_->ConnectionString();
    const std::string port = "port=" + std::to_string(pg_->Port());
    // Sends the handle through the proxy, so that the delay falls inside the create.
    connection.replace(connection.find(port), port.size(), "port=" + std::to_string(proxy.Port()));
    std::expected<platform::pq::Config, Error> config = platform::pq::Config::Parse(connection);
    ASSERT_TRUE(config.has_value());
    // Not pinged: the create opens the handle's first connection.
    orm::DB db(
        std::move(*config),
        orm::Options{.diagnostics = std::make_shared<platform::linelog::LineLogger>(lines_, ""),
                     .slowThreshold = orm::kSlowThreshold,
                     .clock = nullptr});
    // Empties the sink, so the Take after the create returns that create's diagnostic alone.
    lines_->Take();

    models::User user = NewUser("slow");
    std::expected<models::User*, Error> created = Create(db, user);
    EXPECT_EQ(created.has_value(), c.databaseUp);
    const std::string diagnostic = lines_->Take();
    // The slow diagnostic puts the time after a bold red SGR, the failed one after a yellow one.
    const std::string before = c.databaseUp ? "\x1b[31;1m[" : "\x1b[33m[";
    const size_t at = diagnostic.find(before);
    ASSERT_NE(at, std::string::npos) << diagnostic;
    // stod stops at the first character that is not part of a number, so a unit after the digits
    // does no harm.
    const double elapsedMs = std::stod(diagnostic.substr(at + before.size()));
    // Only a lower bound, since a loaded machine can make it longer. A clock started after the
    // connection or the "begin" would miss the 150 ms delay.
    EXPECT_GE(elapsedMs, 150.0) << diagnostic;
  }
}

}  // namespace
}  // namespace queries
