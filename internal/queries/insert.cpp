#include "internal/queries/insert.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/orm/mapping.h"

namespace queries {
namespace {

namespace orm = platform::orm;
using models::ClusterConfig;
using models::Timestamp;
using models::User;
using orm::Columns;
using orm::ForEachColumn;
using orm::LinkColumn;
using orm::Table;

// The key column: BaseRecord::ID in snake_case.
constexpr std::string_view kKeyColumn = "id";

// `name` as a double-quoted identifier, a double quote inside doubled.
void AppendQuoted(std::string& sql, std::string_view name) {
  sql += '"';
  for (char c : name) {
    if (c == '"') sql += '"';
    sql += c;
  }
  sql += '"';
}

orm::Time LocalTime(Timestamp time) {
  return models::IsSet(time) ? orm::Time::Local(time) : orm::Time();
}

orm::Arg ToArg(std::string_view column, uint64_t value) {
  return orm::Arg::Uint64(std::string(column), value);
}
orm::Arg ToArg(std::string_view column, Timestamp value) {
  return orm::Arg::Timestamp(std::string(column), LocalTime(value));
}
orm::Arg ToArg(std::string_view column, const std::optional<Timestamp>& value) {
  return orm::Arg::OptionalTimestamp(std::string(column),
                                     value ? std::optional(LocalTime(*value)) : std::nullopt);
}
orm::Arg ToArg(std::string_view column, const std::string& value) {
  return orm::Arg::Text(std::string(column), value);
}
orm::Arg ToArg(std::string_view column, const std::optional<std::string>& value) {
  return orm::Arg::Bytes(std::string(column), value);
}

// Whether an insert of `rows` names the key column: when some row has a key of its own.
template <class Record>
bool WithKey(std::span<const Record> rows) {
  return std::ranges::any_of(rows, [](const Record& row) { return row.ID != 0; });
}

// The text of the insert of `rows` into Record's table, followed by `tail`. The key column
// comes last and only when some row has a key of its own (DEFAULT for the rows without one).
template <class Record>
std::string InsertSql(std::span<const Record> rows, std::string_view tail) {
  const bool withKey = WithKey(rows);
  std::string sql = "INSERT INTO ";
  AppendQuoted(sql, Table<Record>());
  sql += " (";
  size_t valueColumns = 0;
  auto appendColumn = [&](std::string_view column) {
    if (valueColumns++ != 0) sql += ',';
    AppendQuoted(sql, column);
  };
  for (const std::string& column : Columns<Record>()) {
    if (column != kKeyColumn) appendColumn(column);
  }
  if (withKey) {
    appendColumn(kKeyColumn);
    --valueColumns;
  }
  sql += ") VALUES ";

  size_t parameters = 0;
  auto appendParameter = [&] {
    sql += '$';
    sql += std::to_string(++parameters);
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    sql += i == 0 ? "(" : ",(";
    for (size_t column = 0; column < valueColumns; ++column) {
      if (column != 0) sql += ',';
      appendParameter();
    }
    if (withKey) {
      sql += ',';
      if (rows[i].ID == 0) {
        sql += "DEFAULT";
      } else {
        appendParameter();
      }
    }
    sql += ')';
  }
  sql += tail;
  return sql;
}

// The arguments of the insert of `rows`, in the order of InsertSql's parameters.
template <class Record>
std::vector<orm::Arg> InsertArgs(std::span<const Record> rows) {
  const bool withKey = WithKey(rows);
  std::vector<orm::Arg> args;
  args.reserve(rows.size() * Columns<Record>().size());
  for (const Record& row : rows) {
    ForEachColumn(row, [&](std::string_view column, const auto& value) {
      if (column != kKeyColumn) args.push_back(ToArg(column, value));
    });
    if (withKey && row.ID != 0) args.push_back(ToArg(kKeyColumn, row.ID));
  }
  return args;
}

std::string ReturningKey() {
  std::string tail = " RETURNING ";
  AppendQuoted(tail, kKeyColumn);
  return tail;
}

}  // namespace

void FillTimes(models::BaseRecord& record, Timestamp now) {
  if (!models::IsSet(record.CreatedAt)) record.CreatedAt = now;
  if (!models::IsSet(record.UpdatedAt)) record.UpdatedAt = now;
}

orm::Statement UserInsert(const User& user) {
  const std::span<const User> rows(&user, 1);
  if (user.ID != 0) return {InsertSql(rows, ReturningKey()), InsertArgs(rows)};
  // Every new user's insert has the same text, so it is made once.
  static const std::string kNewUserSql = [] {
    const User blank;
    return InsertSql(std::span(&blank, 1), ReturningKey());
  }();
  return {kNewUserSql, InsertArgs(rows)};
}

orm::Statement ClusterInsert(std::span<const ClusterConfig> clusters) {
  std::string tail = " ON CONFLICT (";
  AppendQuoted(tail, kKeyColumn);
  tail += ") DO UPDATE SET ";
  AppendQuoted(tail, LinkColumn<User>());
  tail += '=';
  AppendQuoted(tail, "excluded");
  tail += '.';
  AppendQuoted(tail, LinkColumn<User>());
  tail += ReturningKey();
  return {InsertSql(clusters, tail), InsertArgs(clusters)};
}

}  // namespace queries
