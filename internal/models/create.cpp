#include "internal/models/create.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/models/columns.h"

namespace models {
namespace {

namespace orm = platform::orm;
using platform::Error;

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

orm::Time LocalTime(Timestamp time) { return IsSet(time) ? orm::Time::Local(time) : orm::Time(); }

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

// Reads the key of each of `records` from the rows in order, or the error of a missing or
// unreadable one.
template <class Record>
std::expected<void, Error> ReadKeys(const orm::Rows& rows, std::span<Record> records) {
  if (rows.Rows() < static_cast<int>(records.size())) {
    return std::unexpected(Error("insert returned " + std::to_string(rows.Rows()) + " rows for " +
                                 std::to_string(records.size()) + " records"));
  }
  std::vector<uint64_t> keys;
  keys.reserve(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    std::expected<uint64_t, Error> key = rows.Uint64(static_cast<int>(i), 0);
    if (!key) return std::unexpected(key.error());
    keys.push_back(*key);
  }
  for (size_t i = 0; i < records.size(); ++i) records[i].ID = keys[i];
  return {};
}

// Reads the keys that `operation`'s insert returned in `rows` into `records`; a failed
// reading is an error of the operation.
template <class Record>
std::expected<void, Error> TakeKeys(const std::expected<orm::Rows, Error>& rows,
                                    orm::Operation& operation, std::span<Record> records) {
  if (!rows) return std::unexpected(rows.error());
  std::expected<void, Error> keys = ReadKeys(*rows, records);
  if (!keys) operation.AddError(keys.error());
  return keys;
}

void AddFailure(std::optional<Error>& failure, const Error& error) {
  failure = failure ? Join(std::move(*failure), error) : error;
}

Timestamp Now() { return orm::Time::Now().At(); }

}  // namespace

void FillTimes(BaseRecord& record, Timestamp now) {
  if (!IsSet(record.CreatedAt)) record.CreatedAt = now;
  if (!IsSet(record.UpdatedAt)) record.UpdatedAt = now;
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

// GCC 12 inlines asio's recycling frame allocator into this coroutine and then takes its
// aligned_alloc for the allocation that the frame's operator delete frees: a false positive.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
boost::asio::awaitable<std::expected<void, Error>> Create(orm::DB& db, User& user,
                                                          std::source_location location) {
  const uint64_t userID = user.ID;
  std::vector<uint64_t> clusterIDs;
  for (const ClusterConfig& cluster : user.Clusters) clusterIDs.push_back(cluster.ID);

  std::optional<Error> failure;
  // The create is timed from here: taking the connection and beginning count as its own.
  const auto started = db.Diagnostic().Now();
  std::expected<orm::Session, Error> session = co_await db.Acquire();
  bool inTransaction = false;
  if (session) inTransaction = (co_await session->Begin()).has_value();
  FillTimes(user, Now());
  orm::Operation userInsert(db, UserInsert(user), location, started);
  if (!session) {
    userInsert.AddError(session.error());
    co_return std::unexpected(userInsert.End().error());
  }

  std::expected<orm::Rows, Error> userRows = co_await session->Query(userInsert);
  std::expected<void, Error> inserted = TakeKeys(userRows, userInsert, std::span(&user, 1));
  if (!inserted) AddFailure(failure, inserted.error());
  if (inserted && !user.Clusters.empty()) {
    for (ClusterConfig& cluster : user.Clusters) cluster.UserID = user.ID;
    const Timestamp now = Now();
    for (ClusterConfig& cluster : user.Clusters) FillTimes(cluster, now);
    orm::Operation clusterInsert(db, ClusterInsert(user.Clusters), location);
    std::expected<orm::Rows, Error> rows = co_await session->Query(clusterInsert);
    std::expected<void, Error> clusters = TakeKeys(rows, clusterInsert, std::span(user.Clusters));
    if (!clusters) AddFailure(failure, clusters.error());
    // Ended here, so that its diagnostic times the insert alone; its error is in `failure`.
    [[maybe_unused]] std::expected<void, Error> reported = clusterInsert.End();
  }

  if (inTransaction) {
    std::expected<void, Error> ended;
    if (failure) {
      ended = co_await session->Rollback();
    } else {
      ended = co_await session->Commit();
    }
    if (!ended) {
      AddFailure(failure, ended.error());
      userInsert.AddError(ended.error());
    }
  }
  // The diagnostic of the user insert covers the whole create; every error is in `failure`.
  [[maybe_unused]] std::expected<void, Error> reported = userInsert.End();
  if (failure) {
    user.ID = userID;
    for (size_t i = 0; i < clusterIDs.size(); ++i) user.Clusters[i].ID = clusterIDs[i];
    co_return std::unexpected(*failure);
  }
  co_return std::expected<void, Error>{};
}
#pragma GCC diagnostic pop

}  // namespace models
