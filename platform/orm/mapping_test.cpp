/*
 * Checks how a type or member name becomes a lower-case, underscored name and a plural table name.
 * Both tests walk pairs of input and expected text and print the input when a pair differs.
 */
#include "platform/orm/mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::orm {
namespace {

struct NameCase {
  std::string name;
  std::string snake;
};

TEST(NamingTest, SnakeCase) {
  // A run of capitals ends before the capital that opens a lower-case word, so HTTPServer splits
  // as http_server. UserIDAPIKey has no case change between ID and API, so capitals alone cannot
  // give user_id_api_key.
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

}  // namespace
}  // namespace platform::orm
