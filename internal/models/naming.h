#pragma once

#include <string>
#include <string_view>

// How record types and fields are named in the database.
namespace models {

// The snake_case form of a CamelCase name: words split where a capital follows a lower-case
// letter or digit, and before the last capital of a run of capitals that a lower-case letter
// follows; a run of capitals is further split into the common initialisms it is made of
// (ID, URL, API, ...). "ID" gives "id", "UserID" "user_id", "RawKubeConfig"
// "raw_kube_config", "HTTPServer" "http_server", "UserIDAPIKey" "user_id_api_key".
std::string SnakeCase(std::string_view name);

// The table of a record type: its snake_case name with the last word made plural by the
// usual English rules. "User" gives "users", "ClusterConfig" "cluster_configs".
std::string TableName(std::string_view typeName);

}  // namespace models
