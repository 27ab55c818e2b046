/*
 * Checks the naming rules and the column mapping that the insert statements are built from. The
 * first two tests run tables of names through SnakeCase and TableName. The others apply those
 * rules to the real User and ClusterConfig records, so renaming or reordering a field shows up
 * here as a changed column list.
 */
#include "internal/models/naming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/models/columns.h"
#include "internal/models/user.h"

namespace models {
namespace {

// In the plural test, snake holds the expected table name.
struct NameCase {
  std::string name;
  std::string snake;
};

// In "UserIDAPIKey" the K starts "Key", and the remaining run "IDAPI" splits into "id" and "api".
TEST(NamingTest, SnakeCase) {
  const NameCase cases[] = {
      {"ID", "id"},
      {"UserID", "user_id"},
      {"RawKubeConfig", "raw_kube_config"},
      {"CreatedAt", "created_at"},
      {"User", "user"},
      {"ClusterConfig", "cluster_config"},
      {"HTTPServer", "http_server"},
      {"UserIDAPIKey", "user_id_api_key"},
      {"ServerURL", "server_url"},
      {"name", "name"},
  };
  for (const auto& c : cases) EXPECT_EQ(SnakeCase(c.name), c.snake) << c.name;
}

// "Policy" and "Key" differ by the letter before the y; "SearchBatch" shows that only the last
// word becomes plural.
TEST(NamingTest, TableNameIsPlural) {
  const NameCase cases[] = {
      {"User", "users"},
      {"ClusterConfig", "cluster_configs"},
      {"Policy", "policies"},
      {"Key", "keys"},
      {"Address", "addresses"},
      {"Box", "boxes"},
      {"SearchBatch", "search_batches"},
  };
  for (const auto& c : cases) EXPECT_EQ(TableName(c.name), c.snake) << c.name;
}

TEST(ColumnsTest, RecordsMapToTheirTables) {
  EXPECT_EQ(Table<User>(), "users");
  EXPECT_EQ(Table<ClusterConfig>(), "cluster_configs");
  // The user's Clusters member has no column in this list.
  EXPECT_EQ(Columns<User>(),
            (std::vector<std::string>{"id", "created_at", "updated_at", "deleted_at", "username",
                                      "password", "raw_kube_config"}));
  EXPECT_EQ(Columns<ClusterConfig>(),
            (std::vector<std::string>{"id", "created_at", "updated_at", "deleted_at", "name",
                                      "server", "context", "user", "user_id"}));
  EXPECT_EQ(LinkColumn<User>(), "user_id");
}

TEST(ColumnsTest, ForEachColumnVisitsTheRecordsFields) {
  ClusterConfig cluster;
  std::vector<std::string> visited;
  ForEachColumn(cluster, [&](std::string_view column, auto& field) {
    visited.emplace_back(column);
    // The lambda is compiled for every field type, and 42 cannot be assigned to a Timestamp, so
    // the type test must be made at compile time.
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field)>, uint64_t>) {
      if (column == "user_id") field = 42;
    }
  });
  EXPECT_EQ(visited, Columns<ClusterConfig>());
  EXPECT_EQ(cluster.UserID, 42u);
  // ID has the same type as UserID, so this proves that the column name chose the field written.
  EXPECT_EQ(cluster.ID, 0u);
}

}  // namespace
}  // namespace models
