#pragma once

// The path of one request, GET /api/users on a kept-alive connection, file by file:
//   1. platform/http/server.cpp: the accept loop takes the connection, in a batch
//      (detail/accept_batch.h), and starts it on the next I/O thread.
//   2. platform/http/connection.cpp: Connection::run reads the request's first bytes
//      (detail/request_start.h); serveOne parses the head (parser.cpp), its target
//      (request.cpp), and hands the request to the handler.
//   3. platform/router/router.cpp: the root router mounts "/api", whose router has the route
//      table of server/router/router.cpp and its middleware (server/router/middleware).
//   4. server/requestlog/requestlog.cpp wraps the handler, server/api/api.cpp answers "{}".
//   5. platform/http/writer.cpp formats the answer's head and sends it with its body at once
//      (Connection::SendNow).
//   6. The request log's line (internal/logger) goes to standard output (platform/io/sink.cpp);
//      Connection::run waits for the next request.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "platform/error/error.h"
#include "platform/http/connection_set.h"
#include "platform/http/handler.h"
#include "platform/http/handler_memory.h"
#include "platform/http/head_budget.h"
#include "platform/http/settings.h"

namespace platform::http {

// An HTTP/1.1 (and 1.0) server over plain TCP: an io_context per I/O thread, one thread per
// CPU it may use (platform/cpus); the one acceptor hands the connections to the threads in turn,
// and each connection is one task on its thread. Keep-alive and pipelined requests are answered in
// order. Every request goes to the one handler, which must outlive the server. Requests the server
// cannot parse get a 400 (414 for a request target over 1 MiB, 431 for a header over 1 MiB, 501 for
// an unknown transfer coding, 505 for an HTTP version other than 1.x), a request whose header
// outgrows what the head budget has left a 503, and the connection is closed. A connection that
// cannot be set up or served for want of memory or descriptors is closed, and the server goes on.
// The server reports its own troubles (a failed accept that is retried, a connection that failed,
// a handler that threw) on standard error in the line format.
class Server {
 public:
  Server(ServerSettings settings, const Handler& handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Makes the I/O threads' contexts and opens the listening socket. Fails when the address is
  // invalid or cannot be bound, or descriptors or memory run short.
  [[nodiscard]] std::expected<void, platform::Error> Listen();
  // The port listened on, once Listen succeeded (useful with port 0).
  uint16_t Port() const;
  // The acceptor's io_context, once Listen succeeded: what is posted there runs on the thread
  // that calls Serve.
  boost::asio::io_context& Context() { return *contexts_.front(); }
  // Accepts and serves connections on the calling thread and the other I/O threads until
  // accepting fails for good, a drain ends or Stop is called; returns the error that ended
  // serving: of kind kClosed after a drain or Stop, of another kind when the I/O threads could
  // not be started or accepting failed. Call once, after a successful Listen.
  platform::Error Serve();
  // Begins a drain: stops accepting (the listening socket is closed), ends the connections that
  // wait for a request to begin, answers each request already begun with the end of its
  // connection announced, and makes Serve return once no connection is left. Safe from any
  // thread, once Serve may have started; later calls do nothing.
  void Drain();
  // Makes Serve return, without a drain; safe from any thread, also before Serve has started.
  void Stop();

 private:
  using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp,
                                                  boost::asio::io_context::executor_type>;

  // The accept loop, on the first I/O thread. Its waits take their memory from the server's own
  // blocks, so that running out of memory cannot end it. Waits until a connection can be
  // accepted, then accepts those waiting.
  void awaitConnection();
  // Accepts the connections waiting, each for the next I/O thread in turn, and waits again.
  void acceptWaiting();
  // Waits the retry pause, then for a connection again; the pause doubles up to its bound.
  void pauseAccepting();
  // A failed accept: a shortage that passes is reported and retried after the pause; anything
  // else ends serving.
  void acceptFailed(const boost::system::error_code& ec);
  // The wait for a connection failed (the acceptor was closed): serving ends, unless a drain
  // ends it later.
  void endAccepting(const boost::system::error_code& ec);
  // Serves an accepted connection on the io_context of its socket, I/O thread `thread`'s.
  // False, the socket closed, when memory ran out.
  bool start(Socket socket, size_t thread);
  void stopAll();

  const ServerSettings settings_;
  const Handler& handler_;
  detail::HeadBudget headBudget_;
  // Made by Listen. The connections are counted and listed by thread; they outlive the
  // contexts, whose destruction ends the connections still there.
  std::optional<detail::ConnectionSet> connections_;
  // One per I/O thread, each run by its thread alone; the first also runs the acceptor.
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
  // The accept loop's state, on the first I/O thread only.
  std::optional<boost::asio::steady_timer> retryTimer_;
  std::chrono::milliseconds retryPause_;
  size_t next_ = 0;  // the I/O thread of the next connection
  detail::HandlerMemory acceptMemory_;
  detail::HandlerMemory retryMemory_;
  std::optional<platform::Error> result_;  // set by the accept loop before it stops serving
};

}  // namespace platform::http
