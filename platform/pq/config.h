#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace platform::pq {

// A parsed libpq connection string. Immutable; safe to share between threads.
class Config {
 public:
  // Checks `connectionString` (key=value pairs) with libpq's own parser. On failure the error
  // is libpq's description; it never quotes the string, which may hold a password.
  [[nodiscard]] static std::expected<Config, platform::Error> Parse(std::string connectionString);

  const std::string& ConnectionString() const { return connectionString_; }
  // "host=H user=U database=D", with the names as configured (not the addresses tried): how
  // connection failures name their target.
  const std::string& Target() const { return target_; }

 private:
  Config(std::string connectionString, std::string target)
      : connectionString_(std::move(connectionString)), target_(std::move(target)) {}

  std::string connectionString_;
  std::string target_;
};

// `value` as one connection-string value: in single quotes, each backslash and single quote
// preceded by a backslash, so no character of it can add or change another setting.
std::string QuoteValue(std::string_view value);

}  // namespace platform::pq
