// The mapping of the stored records: the tables and columns they are written to.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "internal/models/cluster_configs.h"
#include "internal/models/user.h"
#include "platform/orm/mapping.h"

namespace models {
namespace {

using platform::orm::Columns;
using platform::orm::ForEachColumn;
using platform::orm::LinkColumn;
using platform::orm::Table;

// The lists are compared whole, so order counts as well as spelling: the four columns of the base
// record come first and the record's own follow. User::Clusters has no place in the first list
// because it is not a column.
TEST(ColumnsTest, RecordsMapToTheirTables) {
  EXPECT_EQ(Table<User>(), "users");
  EXPECT_EQ(Table<ClusterConfig>(), "cluster_configs");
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
    // The visitor is instantiated for each field type, so the type test has to happen at compile
    // time. The name test then tells user_id from id, and the ID still being 0 below shows that
    // the write reached one field.
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field)>, uint64_t>) {
      if (column == "user_id") field = 42;
    }
  });
  EXPECT_EQ(visited, Columns<ClusterConfig>());
  EXPECT_EQ(cluster.UserID, 42u);
  EXPECT_EQ(cluster.ID, 0u);
}

}  // namespace
}  // namespace models
