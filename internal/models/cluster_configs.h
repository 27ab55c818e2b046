#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/models/base_record.h"

namespace models {

// The outward JSON view of a cluster configuration.
struct ClusterConfigExternal {
  std::string Name;
  std::string Server;
  std::string Context;
  std::string User;

  // Appends the view as a JSON object with the keys "name", "server", "context" and "user"
  // in that order, none left out; texts that are not valid UTF-8 are made valid.
  void AppendJSON(std::string& buf) const;
};

// One cluster that a user works with, named as its kubeconfig names it. A row of table
// cluster_configs.
struct ClusterConfig : BaseRecord {
  static constexpr std::string_view kRecordName = "ClusterConfig";

  std::string Name;     // the cluster's name
  std::string Server;   // the address of its API server
  std::string Context;  // the name of the kubeconfig context
  std::string User;     // the name of the kubeconfig user, not a User record
  uint64_t UserID = 0;  // ID of the owning User, set when stored with it

  // Name, Server, Context and User, copied.
  ClusterConfigExternal Externalize() const;
};
BOOST_DESCRIBE_STRUCT(ClusterConfig, (BaseRecord), (Name, Server, Context, User, UserID))

}  // namespace models
