#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "platform/error/error.h"
#include "platform/http/handler.h"
#include "platform/http/head_budget.h"
#include "platform/http/settings.h"

namespace platform::http {

// An HTTP/1.1 (and 1.0) server over plain TCP: an io_context per I/O thread, one thread per
// CPU; the one acceptor hands the connections to the threads in turn, and each connection is
// one task on its thread. Keep-alive and pipelined requests are answered in order. Every request
// goes to the one handler, which must outlive the server. Requests the server cannot parse get a
// 400 (414 for a request target over 1 MiB, 431 for a header over 1 MiB, 501 for an unknown
// transfer coding, 505 for an HTTP version other than 1.x), a request whose header outgrows
// what the head budget has left a 503, and the connection is closed. The server reports its own
// troubles (a failed accept that is retried, a handler that threw) on standard error in the
// line format.
class Server {
 public:
  Server(ServerSettings settings, const Handler& handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listening socket. Fails when the address is invalid or cannot be bound.
  [[nodiscard]] std::expected<void, platform::Error> Listen();
  // The port listened on, once Listen succeeded (useful with port 0).
  uint16_t Port() const;
  // Accepts and serves connections on the calling thread and the other I/O threads until
  // accepting fails for good or Stop is called; returns the error that ended serving (of kind
  // kClosed after Stop). Call once, after a successful Listen.
  platform::Error Serve();
  // Makes Serve return; safe from any thread, also before Serve has started.
  void Stop();

 private:
  boost::asio::awaitable<void> acceptLoop();
  // Serves an accepted connection on the io_context of its socket.
  void start(
      boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>
          socket);
  void stopAll();

  const ServerSettings settings_;
  const Handler& handler_;
  detail::HeadBudget headBudget_;
  // One per I/O thread, each run by its thread alone; the first also runs the acceptor.
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::optional<platform::Error> result_;  // set by the accept loop before it stops serving
};

// Listens on settings.address and serves until serving fails; returns the error.
platform::Error ListenAndServe(ServerSettings settings, const Handler& handler);

}  // namespace platform::http
