/*
 * Reads values out of a libpq result and turns a failed result into an error text. Values arrive
 * as text, so the numeric readers parse them with std::from_chars, and Uint64 goes through Value
 * to tell NULL from a number.
 */
#include "platform/pq/result.h"

#include <charconv>

namespace platform::pq {

// NULL is tested first because PQgetvalue gives an empty string for it too. The view points into
// the libpq result and is valid only while this object lives.
std::optional<std::string_view> Result::Value(int row, int column) const {
  if (PQgetisnull(result_.get(), row, column)) return std::nullopt;
  return std::string_view(PQgetvalue(result_.get(), row, column),
                          static_cast<size_t>(PQgetlength(result_.get(), row, column)));
}

std::expected<uint64_t, platform::Error> Result::Uint64(int row, int column) const {
  if (row >= Rows() || column >= Columns()) {
    return std::unexpected(platform::Error("no value in row " + std::to_string(row) + ", column " +
                                           std::to_string(column)));
  }
  std::optional<std::string_view> text = Value(row, column);
  if (!text) return std::unexpected(platform::Error("unexpected NULL, want an integer"));
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // Parsing stops at the first non-digit, so "12a" gives 12 without an error code and only the end
  // check refuses it. An empty text, "-1" and 2^64 set the code.
  if (ec != std::errc() || end != text->data() + text->size()) {
    return std::unexpected(
        platform::Error("cannot read \"" + std::string(*text) + "\" as an unsigned integer"));
  }
  return value;
}

int64_t Result::RowsAffected() const {
  // Empty for statements without a count, which leaves `rows` at 0.
  std::string_view text = PQcmdTuples(result_.get());
  int64_t rows = 0;
  std::from_chars(text.data(), text.data() + text.size(), rows);
  return rows;
}

platform::Error ResultError(const PGresult* result, const PGconn* conn) {
  // No SQLSTATE means that the error is not a server report; libpq's text is used then, from the
  // connection when the result is null or has none.
  const char* code = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  if (code != nullptr) {
    const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY);
    const char* message = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    return platform::Error(std::string(severity != nullptr ? severity : "ERROR") + ": " +
                           (message != nullptr ? message : "") + " (SQLSTATE " + code + ")");
  }
  std::string text = result != nullptr ? PQresultErrorMessage(result) : "";
  if (text.empty()) text = PQerrorMessage(conn);
  while (text.ends_with('\n')) text.pop_back();
  return platform::Error(text);
}

}  // namespace platform::pq
