#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/generic/stream_protocol.hpp>

namespace platform::pq {

// libpq's socket, borrowed for one step on the calling coroutine's io_context: registered on
// construction, released (not closed: libpq owns it) on destruction. Waits never fail; a
// socket in error counts as ready, so that libpq itself reports what went wrong.
class SocketWait {
 public:
  SocketWait(boost::asio::any_io_executor executor, int fd);
  ~SocketWait();
  SocketWait(const SocketWait&) = delete;
  SocketWait& operator=(const SocketWait&) = delete;

  // Until data (or end of stream) can be read. Peeks at one byte, which asio first tries at
  // once: readiness that arrived before the wait is never missed.
  boost::asio::awaitable<void> Readable();
  // True once the socket takes more data, false when a few milliseconds passed first; callers
  // loop. Readiness is checked before the wait and after it, since a readiness wait alone can
  // miss an edge that came before it.
  boost::asio::awaitable<bool> Writable();

 private:
  boost::asio::generic::stream_protocol::socket socket_;
  const int fd_;
};

}  // namespace platform::pq
