/*
 * Checks a connection string with libpq's parser and keeps the host, user and database it names
 * for use in failure texts; it also quotes single values for such strings.
 */
#include "platform/pq/config.h"

#include <libpq-fe.h>

#include <memory>

namespace platform::pq {

std::expected<Config, platform::Error> Config::Parse(std::string connectionString) {
  char* message = nullptr;
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(
      PQconninfoParse(connectionString.c_str(), &message), &PQconninfoFree);
  // Taken over only after the parse, which sets the pointer; the caller has to free the text, and
  // a null one on failure means memory ran out.
  std::unique_ptr<char, decltype(&PQfreemem)> messageOwner(message, &PQfreemem);
  if (!options) {
    std::string text = message != nullptr ? message : "out of memory";
    while (text.ends_with('\n')) text.pop_back();
    return std::unexpected(platform::Error("cannot parse the connection string: " + text));
  }
  std::string host, user, database;
  // A null keyword ends the list. A setting without a value is skipped, so its name stays empty in
  // the target.
  for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
    if (option->val == nullptr) continue;
    std::string_view keyword = option->keyword;
    if (keyword == "host") host = option->val;
    if (keyword == "user") user = option->val;
    if (keyword == "dbname") database = option->val;
  }
  std::string target = "host=" + host + " user=" + user + " database=" + database;
  return Config(std::move(connectionString), std::move(target));
}

std::string QuoteValue(std::string_view value) {
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\\' || c == '\'') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

}  // namespace platform::pq
