/*
 * Turns the database password setting into an open handle. Password picks one of two environment
 * variables, the second naming a file to read; the caller hands the result to New, which supplies
 * the default settings to Open, where the connection string is built and the open is waited for.
 * Failures in reading the setting come back as Error values.
 */
#include "internal/adapter/adapter.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/pq/config.h"
#include "platform/pq/run_blocking.h"

namespace adapter {
namespace {

using platform::Error;

// Gives null for an unset variable but an empty string for one set to nothing, so Password counts
// the latter as set.
const char* Lookup(std::string_view variable) { return std::getenv(std::string(variable).c_str()); }

std::expected<std::string, Error> ReadPasswordFile(const char* path) {
  const std::string setting(kPasswordFileVariable);
  auto unreadable = [&setting] {
    return std::unexpected(
        Error("cannot read the file named by " + setting + ": " + std::strerror(errno)));
  };
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path, "rbe"), &std::fclose);
  if (!file) return unreadable();
  std::string content;
  std::array<char, 4096> buffer;
  while (size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get())) {
    content.append(buffer.data(), n);
  }
  // fread returns 0 both at the end and on failure; without this check a partly read file would
  // pass as the password.
  if (std::ferror(file.get())) return unreadable();
  // Drops one line feed only: a file ending in two keeps the first, and a carriage return before
  // the line feed stays.
  if (content.ends_with('\n')) content.pop_back();
  if (content.find('\0') != std::string::npos) {
    return std::unexpected(Error("the file named by " + setting + " holds a NUL byte"));
  }
  return content;
}

}  // namespace

std::expected<std::string, Error> Password() {
  const char* password = Lookup(kPasswordVariable);
  const char* file = Lookup(kPasswordFileVariable);
  if (password != nullptr && file != nullptr) {
    return std::unexpected(Error("both " + std::string(kPasswordVariable) + " and " +
                                 std::string(kPasswordFileVariable) + " are set; set only one"));
  }
  if (password != nullptr) return std::string(password);
  if (file != nullptr) return ReadPasswordFile(file);
  return std::unexpected(Error("the database password is not set: set " +
                               std::string(kPasswordVariable) + " or " +
                               std::string(kPasswordFileVariable)));
}

// Only the password is quoted, so user, database and host must be plain values: a space in one
// would end it there.
std::string ConnectionString(const Settings& settings, std::string_view password) {
  return "user=" + settings.user + " password=" + platform::pq::QuoteValue(password) +
         " dbname=" + settings.database + " port=" + std::to_string(settings.port) +
         " host=" + settings.host + " sslmode=disable";
}

std::expected<std::unique_ptr<platform::orm::DB>, Error> New(std::string_view password) {
  return Open(Settings{}, password, platform::orm::Options{});
}

std::expected<std::unique_ptr<platform::orm::DB>, Error> Open(const Settings& settings,
                                                              std::string_view password,
                                                              platform::orm::Options options) {
  return platform::pq::RunBlocking(
      platform::orm::DB::Open(ConnectionString(settings, password), std::move(options)));
}

}  // namespace adapter
