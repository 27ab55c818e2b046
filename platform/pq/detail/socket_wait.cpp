#include "platform/pq/detail/socket_wait.h"

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

namespace platform::pq::detail {
namespace {

namespace asio = boost::asio;
constexpr auto kWritableRecheck = std::chrono::milliseconds(5);

// The socket only waits, which no address family changes, so none is looked up: the protocol
// given to asio is a placeholder that saves a system call on every registration.
const asio::generic::stream_protocol kAnyStream(AF_UNSPEC, 0);

}  // namespace

SocketWait::SocketWait(asio::any_io_executor executor, int fd)
    : executor_(std::move(executor)), fd_(fd), socket_(executor_) {
  boost::system::error_code ec;
  // A failed registration leaves the socket closed; its waits then complete at once and
  // libpq reports the state of its connection.
  socket_.assign(kAnyStream, fd, ec);
}

SocketWait::~SocketWait() {
  boost::system::error_code ec;
  if (socket_.is_open()) socket_.release(ec);
}

asio::awaitable<bool> SocketWait::Writable() {
  using namespace asio::experimental::awaitable_operators;
  auto ready = [this] {
    pollfd state{fd_, POLLOUT, 0};
    return !socket_.is_open() || ::poll(&state, 1, 0) != 0;
  };
  if (ready()) co_return true;
  asio::steady_timer recheck(executor_, kWritableRecheck);
  co_await (
      socket_.async_wait(asio::socket_base::wait_write, asio::as_tuple(asio::use_awaitable)) ||
      recheck.async_wait(asio::as_tuple(asio::use_awaitable)));
  co_return ready();
}

}  // namespace platform::pq::detail
