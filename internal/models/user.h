#pragma once

#include <array>
#include <boost/describe/class.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/models/base_record.h"
#include "internal/models/cluster_configs.h"
#include "internal/models/secret.h"
#include "platform/error/error.h"
#include "platform/json/decode.h"

namespace models {

// The outward JSON view of a user. It never carries the password, the times or the
// clusters' own ids.
struct UserExternal {
  uint64_t ID = 0;
  std::string Username;
  std::vector<ClusterConfigExternal> Clusters;
  std::string RawKubeConfig;

  // Appends the view as a JSON object with the keys "id", "username", "clusters" (always an
  // array) and "rawKubeConfig" in that order, none left out; texts that are not valid UTF-8
  // are made valid.
  void AppendJSON(std::string& buf) const;
};

// One user account. A row of table users; its Clusters are rows of cluster_configs.
struct User : BaseRecord {
  static constexpr std::string_view kRecordName = "User";

  std::string Username;  // the login name; nothing makes it unique
  std::string Password;  // the Argon2id hash of the password, in its "$argon2id$" text form
  std::vector<ClusterConfig> Clusters;       // not a column: the rows whose user_id is ID
  std::optional<std::string> RawKubeConfig;  // bytes; absent (NULL) differs from empty

  // ID, Username, the Externalize of each cluster in order, and RawKubeConfig as text ("" when
  // absent).
  UserExternal Externalize() const;
};
BOOST_DESCRIBE_STRUCT(User, (BaseRecord), (Username, Password, Clusters, RawKubeConfig))

// The JSON form from which a user is created.
struct CreateUserForm {
  std::string Username;  // JSON key "username"
  SecretText Password;   // JSON key "password": the plain password

  // The fields a platform::json::Decoder fills; they refer to this form.
  std::array<platform::json::TextField, 2> JSONFields();

  // A new User with Username copied and Password a freshly salted Argon2id hash of the
  // plain password (libsodium, t=2, m=19 MiB, p=1); every other field unset. Empty texts are
  // accepted. The plain password is wiped from the form whether hashing succeeds or not. An
  // error when hashing fails (libsodium unusable, memory exhausted, password longer than
  // crypto_pwhash_PASSWD_MAX). Takes tens of milliseconds of CPU: keep it off I/O threads.
  [[nodiscard]] std::expected<User, platform::Error> ToUser();
};

}  // namespace models
