#pragma once

// The database handle: a pool of PostgreSQL connections, statements with typed arguments, units
// of work in a transaction, and the diagnostics of failed and slow operations.
//
// One statement in a transaction of its own (begin, statement, commit or rollback):
//
//   orm::Statement insert;
//   insert.sql = R"(INSERT INTO "users" ("username","password") VALUES ($1,$2) RETURNING "id")";
//   insert.args = {orm::Arg::Text("username", name), orm::Arg::Text("password", hash)};
//   std::expected<orm::Rows, Error> rows = co_await db.Exec(std::move(insert), location);
//
// Several statements in one transaction, each its own operation for the diagnostics:
//
//   const orm::Transaction::Read readID = [&](orm::Rows rows) { ... rows.Uint64(0, 0) ... };
//   const orm::DB::Work store = [&](orm::Transaction& transaction)
//       -> asio::awaitable<std::expected<void, Error>> {
//     orm::Statement user = UserInsert(u);
//     std::expected<void, Error> inserted = co_await transaction.Query(std::move(user), readID);
//     if (!inserted) co_return inserted;
//     orm::Statement clusters = ClusterInsert(u.Clusters);
//     co_return co_await transaction.Query(std::move(clusters), readClusterIDs);
//   };
//   std::expected<void, Error> stored = co_await db.Transact(store, location);
//
// GCC 12 miscompiles some coroutines that co_await inside a larger expression (a condition,
// ?:, a braced initializer list), and destroys twice a temporary with captures made inside a
// co_await expression: give each co_await a statement of its own, and build statements, their
// argument lists and the callables (named, as above) before the co_await.
//
// Tests see what the server received through its statement log: a testsupport::PgCluster
// with the setting "log_statement = 'all'" and its LogPath().

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "platform/error/error.h"
#include "platform/orm/arg.h"
#include "platform/orm/diagnostics.h"
#include "platform/orm/pool.h"
#include "platform/orm/time.h"
#include "platform/pq/config.h"
#include "platform/pq/result.h"

namespace platform::orm {

using Rows = pq::Result;

// A statement text with positional parameters "$1", "$2", ... and their arguments, in order.
struct Statement {
  std::string sql;
  std::vector<Arg> args;
};

class DB;

// One operation of the handle, as the diagnostics count it: its statement, the application
// code that issued it, its clock (started on construction), the rows it affected and its
// errors. End it once it is over; it then writes the failed or slow diagnostic, if any. Belongs
// to the coroutine that runs the operation; not copyable, not movable.
class Operation {
 public:
  Operation(const DB& db, Statement statement, std::source_location location);
  // An operation whose clock started at `started` (a reading of the handle's clock), for a
  // statement built after that reading.
  Operation(const DB& db, Statement statement, std::source_location location,
            std::chrono::steady_clock::time_point started);
  // Ends the operation if End was not called.
  ~Operation();
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  const Statement& Sql() const { return statement_; }
  void AddRows(int64_t rows) { rows_ += rows; }
  // Records an error; several are joined with "; " in the order they were added.
  void AddError(const Error& error);

  // Stops the clock, writes the diagnostic the outcome calls for and returns the joined
  // error, or success. Later calls write nothing and return the same.
  [[nodiscard]] std::expected<void, Error> End();

 private:
  const Diagnostics& diagnostics_;
  const Statement statement_;
  const std::source_location location_;
  const std::chrono::steady_clock::time_point start_;
  int64_t rows_ = 0;
  std::optional<Error> error_;
  bool ended_ = false;
};

// The statements of one unit of work (DB::Transact), run one at a time on the unit's
// connection, inside its transaction when it could be begun. Each statement is one operation
// of the handle, issued at the unit's location. The first one stands for the whole unit: its
// clock started before the connection was acquired and the transaction begun, and it ends
// after the commit or rollback, whose failure it also records. Each later one is timed from its
// Query call to the end of its reading. Belongs to the unit's coroutine; not copyable, not
// movable.
class Transaction {
 public:
  // Reads the rows a statement returned; its error is an error of the statement's operation.
  using Read = std::function<std::expected<void, Error>(Rows)>;

  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Runs `statement`, adds the rows it affected to its operation and hands its rows to `read`.
  // Returns success, or the error of the statement or of `read`, which is also its
  // operation's. When the unit has no connection the statement is not sent, and the error is
  // the one of acquiring the connection. `read` must outlive the call.
  [[nodiscard]] boost::asio::awaitable<std::expected<void, Error>> Query(Statement statement,
                                                                         const Read& read);

 private:
  friend class DB;

  Transaction(const DB& db, std::source_location location,
              std::chrono::steady_clock::time_point started, std::expected<Lease, Error> lease)
      : db_(db), location_(location), started_(started), lease_(std::move(lease)) {}

  const DB& db_;
  const std::source_location location_;
  const std::chrono::steady_clock::time_point started_;
  // The unit's connection, or the error of acquiring one.
  std::expected<Lease, Error> lease_;
  // The operation of the unit's first statement, once it was issued.
  std::optional<Operation> unit_;
};

// The handle on a pool of connections to one database. Made once at start-up; safe for
// concurrent use from any thread, and its operations never block the calling thread: they
// suspend the calling coroutine on its executor. Must outlive its operations and units of work.
class DB {
 public:
  // Parses `connectionString`, creates the pool and pings (which opens its first connection
  // and leaves it idle). On failure writes the open error diagnostic naming `location` and
  // returns the error: the connection failure text, or the parse error.
  [[nodiscard]] static boost::asio::awaitable<std::expected<std::unique_ptr<DB>, Error>> Open(
      std::string connectionString, Options options,
      std::source_location location = std::source_location::current());

  // A handle on `config` that has not connected yet; Open is the checked way to make one.
  DB(pq::Config config, Options options);

  // Sends the empty statement ";" on a pooled connection.
  [[nodiscard]] boost::asio::awaitable<std::expected<void, Error>> Ping();
  // Runs `work` as one unit in a transaction on a pooled connection of its own: the
  // connection is acquired, "begin" sent (a failure to begin is not reported; the statements
  // then run without a transaction), the work run, then "commit" sent when the work succeeded,
  // else "rollback". The work runs even when no connection could be acquired (see
  // Transaction::Query), so that the diagnostic of its first statement shows what did not run.
  //
  // Returns the work's error, with the text of a failed commit or rollback appended after
  // "; "; otherwise that failure; otherwise the error of acquiring the connection when there
  // was none; otherwise success.
  // `work` must outlive the call.
  using Work = std::function<boost::asio::awaitable<std::expected<void, Error>>(Transaction&)>;
  [[nodiscard]] boost::asio::awaitable<std::expected<void, Error>> Transact(
      const Work& work, std::source_location location = std::source_location::current());
  // `statement` as the one statement of a unit of work (Transact) issued at `location`, and
  // the rows it returned.
  [[nodiscard]] boost::asio::awaitable<std::expected<Rows, Error>> Exec(
      Statement statement, std::source_location location = std::source_location::current());

  const Diagnostics& Diagnostic() const { return diagnostics_; }
  const Pool& Connections() const { return pool_; }

 private:
  const Diagnostics diagnostics_;
  Pool pool_;
};

}  // namespace platform::orm
