#pragma once

// The database handle: a pool of PostgreSQL connections, statements with typed arguments, and
// the diagnostics of failed and slow operations.
//
// One operation in a transaction of its own (begin, statement, commit or rollback):
//
//   orm::Statement insert;
//   insert.sql = R"(INSERT INTO "users" ("username","password") VALUES ($1,$2) RETURNING "id")";
//   insert.args = {orm::Arg::Text("username", name), orm::Arg::Text("password", hash)};
//   std::expected<orm::Rows, Error> rows = co_await db.Exec(std::move(insert), location);
//
// Several statements in one transaction, each its own operation for the diagnostics:
//
//   orm::Operation insert(db, std::move(userStatement), location);  // its clock starts here
//   std::expected<orm::Session, Error> session = co_await db.Acquire();
//   if (!session) { insert.AddError(session.error()); co_return insert.End(); }
//   std::expected<void, Error> begun = co_await session->Begin();  // failure not reported
//   std::expected<orm::Rows, Error> rows = co_await session->Query(insert);
//   ... read rows->Uint64(0, 0); a second orm::Operation for the next insert, ended by
//   ... End() as soon as it ran ...
//   if (begun) {
//     std::expected<void, Error> ended;
//     if (failed) { ended = co_await session->Rollback(); } else { ended = co_await ...Commit(); }
//     if (!ended) insert.AddError(ended.error());
//   }
//   co_return insert.End();  // writes its diagnostic: elapsed from construction to here
//
// GCC 12 miscompiles some coroutines that co_await inside a larger expression (a condition,
// ?:, a braced initializer list): give each co_await a statement of its own and build
// statements and their argument lists before the co_await, as above.
//
// Tests see what the server received through its statement log: a testsupport::PgCluster
// with the setting "log_statement = 'all'" and its LogPath().

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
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
  // An operation whose clock started at `started` (a reading of the handle's clock, taken
  // before its connection was acquired and its transaction begun), for a statement that can
  // only be built once the transaction is there.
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

// A pooled connection of its own for one operation, its transaction included. Going out of
// scope gives the connection back to the pool (closed when broken or left in a transaction).
// Move-only; one statement at a time.
class Session {
 public:
  explicit Session(Lease lease) : lease_(std::move(lease)) {}

  [[nodiscard]] boost::asio::awaitable<std::expected<void, Error>> Begin();
  [[nodiscard]] boost::asio::awaitable<std::expected<void, Error>> Commit();
  [[nodiscard]] boost::asio::awaitable<std::expected<void, Error>> Rollback();
  // Runs the operation's statement, adds its affected rows or its error to `operation`, and
  // returns the rows.
  [[nodiscard]] boost::asio::awaitable<std::expected<Rows, Error>> Query(Operation& operation);

 private:
  Lease lease_;
};

// The handle on a pool of connections to one database. Made once at start-up; safe for
// concurrent use from any thread, and its operations never block the calling thread: they
// suspend the calling coroutine on its executor. Must outlive its operations and sessions.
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
  // A session on a connection of its own: idle, or newly opened.
  [[nodiscard]] boost::asio::awaitable<std::expected<Session, Error>> Acquire();
  // `statement` as one operation issued at `location` in a transaction of its own: begun
  // before it (a failure to begin is not reported; the statement then runs without one),
  // committed after it, rolled back when it failed.
  [[nodiscard]] boost::asio::awaitable<std::expected<Rows, Error>> Exec(
      Statement statement, std::source_location location = std::source_location::current());

  const Diagnostics& Diagnostic() const { return diagnostics_; }
  const Pool& Connections() const { return pool_; }

 private:
  const Diagnostics diagnostics_;
  Pool pool_;
};

}  // namespace platform::orm
