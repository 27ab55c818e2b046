#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace platform::pq {

// The successful result of one statement: its rows (text format) and the rows it affected.
// Owns the libpq result; move-only.
class Result {
 public:
  explicit Result(PGresult* result) : result_(result, &PQclear) {}

  int Rows() const { return PQntuples(result_.get()); }
  int Columns() const { return PQnfields(result_.get()); }
  // The value in `row`, `column` as text; nullopt for NULL. Both must be in range.
  std::optional<std::string_view> Value(int row, int column) const;
  // The value in `row`, `column` as an unsigned 64-bit integer; an error when it is out of
  // range, NULL or not a decimal number.
  [[nodiscard]] std::expected<uint64_t, platform::Error> Uint64(int row, int column) const;
  // The rows an INSERT, UPDATE, DELETE, ... affected, or the rows a SELECT returned; 0 for
  // other statements.
  int64_t RowsAffected() const;
  // The libpq result itself, owned by this object.
  const PGresult* Get() const { return result_.get(); }

 private:
  std::unique_ptr<PGresult, decltype(&PQclear)> result_;
};

// The error text of a failed result: for a report of the server "SEVERITY: MESSAGE (SQLSTATE
// CODE)"; otherwise libpq's own text without its final line feed.
platform::Error ResultError(const PGresult* result, const PGconn* conn);

}  // namespace platform::pq
