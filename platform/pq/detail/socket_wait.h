#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/generic/stream_protocol.hpp>

namespace platform::pq::detail {

// libpq's socket, registered with one io_context for as long as this object lives: registered
// on construction, released (not closed: libpq owns it) on destruction, which must come before
// that io_context is destroyed. The waits may be made from any coroutine on that io_context,
// one at a time. Waits never fail; a socket in error counts as ready, so that libpq itself
// reports what went wrong.
class SocketWait {
 public:
  SocketWait(boost::asio::any_io_executor executor, int fd);
  ~SocketWait();
  SocketWait(const SocketWait&) = delete;
  SocketWait& operator=(const SocketWait&) = delete;

  // Until data (or end of stream) can be read, including data that arrived before the call,
  // however long this object has been registered. A deferred operation: co_await it, or
  // launch it with a completion token.
  auto Readable() {
    // The registration is edge-triggered and an edge may have gone by while nothing waited;
    // asio re-arms it for every wait, so the kernel checks the socket afresh and readiness that
    // came first completes the wait at once. No byte is peeked, so nothing else is read.
    return socket_.async_wait(boost::asio::socket_base::wait_read,
                              boost::asio::as_tuple(boost::asio::deferred));
  }
  // True once the socket takes more data, false when a few milliseconds passed first; callers
  // loop. Readiness is checked before the wait and after it.
  boost::asio::awaitable<bool> Writable();

  // The socket and the io_context it is registered with.
  int Fd() const { return fd_; }
  const boost::asio::any_io_executor& Executor() const { return executor_; }

 private:
  const boost::asio::any_io_executor executor_;
  const int fd_;
  boost::asio::generic::stream_protocol::socket socket_;
};

}  // namespace platform::pq::detail
