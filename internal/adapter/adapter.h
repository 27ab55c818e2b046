#pragma once

// Opening the database handle at start-up. The start-up sequence reads the password setting,
// opens the handle, greets, and only then reports a failed open:
//
//   std::expected<std::string, platform::Error> password = adapter::Password();
//   if (!password) log.Fatal().AddError(password.error()).Emit("");
//   auto db = adapter::New(*password);  // writes the open error diagnostic itself
//   ok::Hello();
//   if (!db) log.Fatal().AddError(db.error()).Emit("");

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/orm/orm.h"

namespace adapter {

inline constexpr std::string_view kPasswordVariable = "VANTREL_DB_PASSWORD";
inline constexpr std::string_view kPasswordFileVariable = "VANTREL_DB_PASSWORD_FILE";

// Where the database is. The defaults are the product's settings; tests change them.
struct Settings {
  std::string user = "vantrel";
  std::string database = "vantrel";
  int port = 5400;
  std::string host = "localhost";
};

// The database password setting: the value of VANTREL_DB_PASSWORD, or the content of the file
// named by VANTREL_DB_PASSWORD_FILE less one trailing line feed. Exactly one of the two must be
// set. The error (neither set, both set, the file unreadable or holding a NUL byte) names the
// setting and never holds the password or the file's name.
[[nodiscard]] std::expected<std::string, platform::Error> Password();

// The connection string "user=U password='P' dbname=D port=N host=H sslmode=disable", with the
// password quoted (QuoteValue) so that no character of it can add or change another setting.
std::string ConnectionString(const Settings& settings, std::string_view password);

// Opens the handle with the product's settings and diagnostics (standard output) and pings it,
// blocking the calling thread until the ping has ended; call it before any server runs. On
// failure the open error diagnostic, naming the open call in this component, is already
// written, and the error holds the connection failure text (never the password).
[[nodiscard]] std::expected<std::unique_ptr<platform::orm::DB>, platform::Error> New(
    std::string_view password);

// New with other settings and diagnostics.
[[nodiscard]] std::expected<std::unique_ptr<platform::orm::DB>, platform::Error> Open(
    const Settings& settings, std::string_view password, platform::orm::Options options);

}  // namespace adapter
