#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/orm/time.h"
#include "platform/pq/connection.h"

namespace platform::orm {

// One argument of a statement: a typed value and the column it is bound to, which decides how
// diagnostics show it (an argument for a column named "password" is shown as '<redacted>').
// A value type.
class Arg {
 public:
  static Arg Text(std::string column, std::string value);
  static Arg Int64(std::string column, int64_t value);
  static Arg Uint64(std::string column, uint64_t value);
  // A zero Time is bound as the earliest instant, 0001-01-01 00:00:00 UTC.
  static Arg Timestamp(std::string column, Time value);
  // nullopt binds NULL.
  static Arg OptionalTimestamp(std::string column, std::optional<Time> value);
  // A byte string, bound as bytea; nullopt binds NULL.
  static Arg Bytes(std::string column, std::optional<std::string> value);

  const std::string& Column() const { return column_; }
  // How the value is sent: text form, or the bytes themselves for a byte string.
  pq::Param Bound() const;
  // How diagnostics show the value in the SQL text: texts, times and printable byte strings
  // in single quotes (a quote inside preceded by a backslash), integers in decimal, an absent
  // value as NULL, a zero time as '0000-00-00 00:00:00', a byte string with an unprintable
  // byte as '<binary>'.
  std::string Rendered() const;

 private:
  struct ByteString {
    std::optional<std::string> bytes;
  };
  using Value = std::variant<std::string, int64_t, uint64_t, Time, std::optional<Time>, ByteString>;

  Arg(std::string column, Value value) : column_(std::move(column)), value_(std::move(value)) {}

  std::string column_;
  Value value_;
};

// `sql` with each "$n" replaced by the n-th argument's Rendered form; a "$n" without an
// argument stays as it is.
std::string RenderSql(std::string_view sql, std::span<const Arg> args);

}  // namespace platform::orm
