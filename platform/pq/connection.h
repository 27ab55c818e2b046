#pragma once

#include <libpq-fe.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/error/error.h"
#include "platform/pq/config.h"
#include "platform/pq/result.h"
#include "platform/pq/statement_cache.h"

namespace platform::pq {

// One bound parameter: nullopt binds NULL; `binary` sends the bytes as they are (for bytea),
// otherwise the value is the parameter's text form and must hold no NUL byte.
struct Param {
  std::optional<std::string> value;
  bool binary = false;
};

// One PostgreSQL connection driven through libpq's non-blocking API. Every operation is a
// coroutine that suspends on the socket with the calling coroutine's executor, so no thread
// blocks on the network. One operation at a time: the owner (a pool lease) guarantees it.
// Move-only through unique_ptr; closing is PQfinish on destruction.
class Connection {
 public:
  // Opens a connection: resolves the host, connects, logs in and waits until the server is
  // ready for queries. On failure the error is ConnectFailureText for `config`.
  [[nodiscard]] static boost::asio::awaitable<std::expected<std::unique_ptr<Connection>, Error>>
  Connect(const Config& config);

  // Runs `sql` with the extended query protocol: prepared once per connection under a name of
  // the statement cache (the least recently used one deallocated when the cache is full), then
  // executed with `params` bound. The error carries the server's report or libpq's text.
  [[nodiscard]] boost::asio::awaitable<std::expected<Result, Error>> Execute(
      const std::string& sql, std::span<const Param> params);

  // Runs `sql`, a statement without arguments that returns no rows ("begin", ";"), as a simple
  // query.
  [[nodiscard]] boost::asio::awaitable<std::expected<void, Error>> Command(const std::string& sql);

  // Whether the connection can serve another operation: still connected, outside any
  // transaction, and the server has sent nothing since (a server that went away has sent its
  // reason or closed the socket), so a dead connection is found out here rather than by the
  // next query. Does not block.
  bool Reusable();

  using Handle = std::unique_ptr<PGconn, decltype(&PQfinish)>;
  // Takes over `conn`, connected and in non-blocking mode (as Connect makes it).
  explicit Connection(Handle conn) : conn_(std::move(conn)) {}

 private:
  // Sends what libpq has queued, then reads until the statement's results are complete.
  boost::asio::awaitable<std::expected<Result, Error>> Collect(
      boost::asio::any_io_executor executor);
  Error ConnectionError() const;

  Handle conn_;
  StatementCache statements_;
};

}  // namespace platform::pq
