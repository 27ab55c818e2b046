#pragma once

#include <libpq-fe.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/error/error.h"
#include "platform/pq/config.h"
#include "platform/pq/result.h"
#include "platform/pq/statement_cache.h"

namespace platform::pq {

namespace detail {
class Registration;
class SocketWait;
}  // namespace detail

// One bound parameter: nullopt binds NULL; `binary` sends the bytes as they are (for bytea),
// otherwise the value is the parameter's text form and must hold no NUL byte.
struct Param {
  std::optional<std::string> value;
  bool binary = false;
};

// One PostgreSQL connection driven through libpq's non-blocking API. Every operation is a
// coroutine that suspends on the socket with the calling coroutine's executor, so no thread
// blocks on the network. One operation at a time (a pool lease guarantees it), from coroutines
// on any io_context: the socket stays registered with the io_context of the latest round trip
// until one comes from another, or that io_context is destroyed. Move-only through unique_ptr;
// closing is PQfinish on destruction.
class Connection {
 public:
  // Opens a connection: resolves the host, connects, logs in and waits until the server is
  // ready for queries. On failure the error is ConnectFailureText for `config`.
  [[nodiscard]] static boost::asio::awaitable<std::expected<std::unique_ptr<Connection>, Error>>
  Connect(const Config& config);

  // Runs `sql` with the extended query protocol: prepared once per connection under a name of
  // the statement cache (the least recently used one deallocated when the cache is full), then
  // executed with `params` bound; a statement not prepared yet is prepared and executed in one
  // round trip. The error carries the server's report or libpq's text.
  [[nodiscard]] boost::asio::awaitable<std::expected<Result, Error>> Execute(
      const std::string& sql, std::span<const Param> params);

  // Runs `sql`, a statement without arguments that returns no rows ("begin", ";"), as a simple
  // query.
  [[nodiscard]] boost::asio::awaitable<std::expected<void, Error>> Command(std::string sql);

  // Whether the connection can serve another operation: still connected, outside any
  // transaction and pipeline, and the server has sent nothing since (a server that went away has
  // sent its reason or closed the socket), so a dead connection is found out here rather than by
  // the next query. Does not block.
  bool Reusable();
  // Whether the connection is still connected and outside any transaction and pipeline, as
  // libpq last saw it: Reusable without looking for anything the server sent since, so without a
  // system call.
  bool Idle() const;

  using Handle = std::unique_ptr<PGconn, decltype(&PQfinish)>;
  // Takes over `conn`, connected and in non-blocking mode (as Connect makes it).
  explicit Connection(Handle conn);
  ~Connection();

 private:
  using Outcome = std::expected<Result, Error>;
  using SocketWait = detail::SocketWait;

  // Execute's exchange on `socket` of the `sent` commands libpq has queued (the preparation,
  // then the execution): their results in order, then the synchronisation
  // point, after which the connection leaves pipeline mode. Stops early only when the
  // connection fails; the last outcome is then its error.
  boost::asio::awaitable<std::vector<Outcome>> ExchangePipeline(SocketWait& socket, size_t sent);
  // The result of the next query of a pipeline, or its error.
  boost::asio::awaitable<Outcome> NextQuery(SocketWait& socket);
  // Sends what libpq has queued, waiting on `socket` when the kernel takes no more.
  boost::asio::awaitable<std::expected<void, Error>> Flush(SocketWait& socket);
  // The next result libpq has, reading from `socket` until it is complete; nullopt when the
  // current query has no more.
  boost::asio::awaitable<std::expected<std::optional<Result>, Error>> NextResult(
      SocketWait& socket);
  // Sends what libpq has queued, then reads until the statement's results are complete,
  // waiting on the socket registered with `executor`.
  boost::asio::awaitable<Outcome> Exchange(boost::asio::any_io_executor executor);
  // After a round trip on socket `fd`: libpq closes its socket when the connection breaks, and
  // the next socket opened may get its number, so the registration goes at once.
  void ForgetClosedSocket(int fd);
  Error ConnectionError() const;

  Handle conn_;
  StatementCache statements_;
  // Declared after conn_, so that it is released before PQfinish closes the socket. Never null.
  const std::unique_ptr<detail::Registration> registration_;
};

}  // namespace platform::pq
