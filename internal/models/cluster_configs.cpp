/*
 * Copies a stored cluster's four descriptive texts into an outward view and writes it as JSON,
 * leaving out the row's ID, times and UserID.
 */
#include "internal/models/cluster_configs.h"

#include "platform/json/encode.h"

namespace models {

// Text already in buf is kept.
void ClusterConfigExternal::AppendJSON(std::string& buf) const {
  buf += "{\"name\":";
  platform::json::AppendString(buf, Name);
  buf += ",\"server\":";
  platform::json::AppendString(buf, Server);
  buf += ",\"context\":";
  platform::json::AppendString(buf, Context);
  buf += ",\"user\":";
  platform::json::AppendString(buf, User);
  buf += '}';
}

ClusterConfigExternal ClusterConfig::Externalize() const {
  return ClusterConfigExternal{.Name = Name, .Server = Server, .Context = Context, .User = User};
}

}  // namespace models
