/*
 * Turns a submitted form into a user with a hashed password, and a user into the JSON shown
 * outside. ToUser passes the plain password through HashPassword, which starts libsodium on first
 * use, and wipes it before looking at the result. In the other direction Externalize copies a User
 * into a UserExternal, and AppendJSON writes that copy onto the end of the caller's buffer.
 */
#include "internal/models/user.h"

#include <sodium.h>

#include <charconv>

#include "platform/json/encode.h"

namespace models {
namespace {

constexpr unsigned long long kHashOpsLimit = 2;
// 19 * 1024 * 1024 = 19922944 bytes, which the hash text shows in KiB as m=19456.
constexpr size_t kHashMemoryLimit = size_t{19} << 20;

// libsodium picks its implementations once per process; concurrent first calls are safe.
bool SodiumReady() {
  // sodium_init gives 1 when the library was already started, so that counts as ready too. A
  // failure is kept for the life of the process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::expected<std::string, platform::Error> HashPassword(std::string_view password) {
  if (!SodiumReady()) {
    return std::unexpected(platform::Error("password hashing failed: libsodium cannot start"));
  }
  if (password.size() > crypto_pwhash_PASSWD_MAX) {
    return std::unexpected(platform::Error("password hashing failed: password too long"));
  }
  std::array<char, crypto_pwhash_STRBYTES> hash{};
  if (crypto_pwhash_str_alg(hash.data(), password.data(), password.size(), kHashOpsLimit,
                            kHashMemoryLimit, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return std::unexpected(platform::Error("password hashing failed: out of memory"));
  }
  // The text ends at its NUL, so the zero padding of the array is not copied.
  return std::string(hash.data());
}

}  // namespace

void UserExternal::AppendJSON(std::string& buf) const {
  buf += "{\"id\":";
  // The largest uint64_t, 18446744073709551615, has exactly 20 digits, so to_chars cannot run out
  // of room.
  std::array<char, 20> digits;
  auto end = std::to_chars(digits.data(), digits.data() + digits.size(), ID).ptr;
  buf.append(digits.data(), end);
  buf += ",\"username\":";
  platform::json::AppendString(buf, Username);
  buf += ",\"clusters\":[";
  for (size_t i = 0; i < Clusters.size(); ++i) {
    if (i > 0) buf += ',';
    Clusters[i].AppendJSON(buf);
  }
  buf += "],\"rawKubeConfig\":";
  platform::json::AppendString(buf, RawKubeConfig);
  buf += '}';
}

UserExternal User::Externalize() const {
  UserExternal view{.ID = ID, .Username = Username, .Clusters = {}, .RawKubeConfig = ""};
  view.Clusters.reserve(Clusters.size());
  for (const auto& cluster : Clusters) view.Clusters.push_back(cluster.Externalize());
  if (RawKubeConfig) view.RawKubeConfig = *RawKubeConfig;
  return view;
}

std::array<platform::json::TextField, 2> CreateUserForm::JSONFields() {
  return {{{"username", platform::json::TextTarget(Username)},
           {"password", platform::json::TextTarget(Password)}}};
}

std::expected<User, platform::Error> CreateUserForm::ToUser() {
  auto hash = HashPassword(Password.View());
  // A second ToUser on the same form would hash the empty text, since the password is gone by
  // then.
  Password.Wipe();
  if (!hash) return std::unexpected(hash.error());
  User user;
  user.Username = Username;
  user.Password = std::move(*hash);
  return user;
}

}  // namespace models
