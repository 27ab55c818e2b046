/*
 * Reads fields and counts out of a libpq result, and builds the error for a failed one. Uint64
 * checks the upper bounds itself and then goes through Value, which leaves range checks to its
 * caller. The views that Value returns point into the result's own memory, so they must not
 * outlive the Result.
 */
#include "platform/pq/result.h"

#include "platform/text/digits.h"

namespace platform::pq {

std::optional<std::string_view> Result::Value(int row, int column) const {
  // libpq returns an empty string for NULL as well, so only this check tells the two apart.
  if (PQgetisnull(result_.get(), row, column)) return std::nullopt;
  return std::string_view(PQgetvalue(result_.get(), row, column),
                          static_cast<size_t>(PQgetlength(result_.get(), row, column)));
}

std::expected<uint64_t, platform::Error> Result::Uint64(int row, int column) const {
  if (row >= Rows() || column >= Columns()) {
    return std::unexpected(platform::Error("no value in row " + std::to_string(row) + ", column " +
                                           std::to_string(column)));
  }
  std::optional<std::string_view> field = Value(row, column);
  if (!field) return std::unexpected(platform::Error("unexpected NULL, want an integer"));
  std::optional<uint64_t> value = text::ParseDecimal<uint64_t>(*field);
  if (!value) {
    return std::unexpected(
        platform::Error("cannot read \"" + std::string(*field) + "\" as an unsigned integer"));
  }
  return *value;
}

int64_t Result::RowsAffected() const {
  // Empty for a command that reports no count.
  std::optional<uint64_t> rows = text::ParseDecimal<uint64_t>(PQcmdTuples(result_.get()));
  return static_cast<int64_t>(rows.value_or(0));
}

platform::Error ResultError(const PGresult* result, const PGconn* conn) {
  // A SQLSTATE marks an error reported by the server; one that libpq raised itself has none and
  // takes the plain text below.
  const char* code = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  if (code != nullptr) {
    const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY);
    const char* message = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    return platform::Error(std::string(severity != nullptr ? severity : "ERROR") + ": " +
                           (message != nullptr ? message : "") + " (SQLSTATE " + code + ")");
  }
  std::string text = result != nullptr ? PQresultErrorMessage(result) : "";
  // Without a result, or with one that carries no text, the connection holds the message.
  if (text.empty()) text = PQerrorMessage(conn);
  while (text.ends_with('\n')) text.pop_back();
  return platform::Error(text);
}

}  // namespace platform::pq
