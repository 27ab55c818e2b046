/*
 * Checks SocketWait against a real socket pair: a readable wait must complete when bytes are left
 * unread and go on when none are, and destruction must leave the descriptor open. The io_context
 * runs only inside Idle and ReadableWithin, so a test decides when its reactor gets to see the
 * socket. In both tests the pair is declared before the io_context and the wait, so it is
 * destroyed after them and closes descriptors that asio has already let go.
 */
#include "platform/pq/detail/socket_wait.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

namespace platform::pq::detail {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Both ends of a connected, non-blocking socket pair, closed on destruction.
struct SocketPair {
  SocketPair() {
    int fds[2];
    // Non-blocking, so a Receive that finds nothing fails its assertion instead of hanging the
    // test.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) {
      throw std::runtime_error("socketpair failed");
    }
    ours = fds[0];
    peer = fds[1];
  }
  ~SocketPair() {
    ::close(ours);
    ::close(peer);
  }
  void Send(std::string_view bytes) const {
    ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  void Receive(size_t bytes) const {
    std::string buffer(bytes, '\0');
    ASSERT_EQ(::recv(ours, buffer.data(), bytes, 0), static_cast<ssize_t>(bytes));
  }

  int ours;
  int peer;
};

// Runs `context` for `duration` with nothing waiting on the socket, so its reactor sees (and
// uses up) any readiness edge the socket has.
void Idle(asio::io_context& context, std::chrono::milliseconds duration) {
  asio::steady_timer timer(context, duration);
  timer.async_wait([](boost::system::error_code) {});
  // A run that ended for lack of work leaves the context stopped; without this, the next run on it
  // would return at once.
  context.restart();
  context.run();
}

// Whether Readable completes within `limit` on `context`.
bool ReadableWithin(asio::io_context& context, SocketWait& wait, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  bool readable = false;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer timeout(context, limit);
        // Whichever wait finishes first cancels the other, so the context runs out of work and
        // run() returns. Index 0 is the readable wait.
        auto first = co_await (wait.Readable()(asio::use_awaitable) ||
                               timeout.async_wait(asio::as_tuple(asio::use_awaitable)));
        readable = first.index() == 0;
      },
      asio::detached);
  context.restart();
  context.run();
  return readable;
}

TEST(SocketWaitTest, ReadableSeesDataWhateverTheRegistrationSawBefore) {
  struct Case {
    const char* name;
    const char* sent;       // by the peer before the last wait
    size_t receivedBefore;  // bytes read after a first completed wait
    bool want;
  } cases[] = {
      {"nothing sent: the wait goes on", "", 0, false},
      {"data that came while nothing waited", "ab", 0, true},
      {"data left unread after an earlier wait", "ab", 1, true},
      {"everything read after an earlier wait", "ab", 2, false},
  };
  for (const Case& c : cases) {
    SocketPair pair;
    asio::io_context context;
    SocketWait wait(context.get_executor(), pair.ours);
    pair.Send(c.sent);
    // The bytes are already there, so this uses up their edge before any wait begins.
    Idle(context, 20ms);
    if (c.receivedBefore > 0) {
      ASSERT_TRUE(ReadableWithin(context, wait, 2s)) << c.name;
      pair.Receive(c.receivedBefore);
    }
    // The long limit costs nothing when the wait completes early; the short one is spent in full
    // whenever no data is expected.
    const std::chrono::milliseconds limit = c.want ? 2s : 50ms;
    EXPECT_EQ(ReadableWithin(context, wait, limit), c.want) << c.name;
  }
}

TEST(SocketWaitTest, ReleasesTheSocketWithoutClosingIt) {
  SocketPair pair;
  {
    asio::io_context context;
    SocketWait wait(context.get_executor(), pair.ours);
    pair.Send("a");
    EXPECT_TRUE(ReadableWithin(context, wait, 2s));
  }
  // The wait and its io_context are gone by now; reading the byte shows that the descriptor is
  // still open.
  pair.Receive(1);
}

}  // namespace
}  // namespace platform::pq::detail
