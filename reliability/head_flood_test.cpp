// A flood of connections that each send most of the 1 MiB a request head may hold and never end
// it, against a server in a child process (so that its resident memory is its own) with a small
// budget for head buffers. The server's memory stays within the budget and a bounded overhead,
// the connections it cannot hold get a 503 and a close, ordinary requests are answered all the
// while, and the memory goes back once the flood's connections are closed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/test_support.h"
#include "reliability/served_binary.h"
#include "testsupport/fd.h"
#include "testsupport/loopback.h"
#include "testsupport/process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace http = platform::http;

constexpr uint64_t kMiB = 1 << 20;
constexpr uint64_t kBudget = 32 * kMiB;
constexpr int kFloodConnections = 400;
// The first connections send their long heads before the others start, well within the budget.
constexpr int kFirstWave = 8;
// Below the 1 MiB a head may hold: no connection is refused for its own size.
constexpr size_t kHeadBytes = 900 * 1024;
// What the server may hold beyond the budget: per connection, the head's first piece that is
// not charged and the connection's own state; for the whole process, the allocator's slack.
constexpr uint64_t kPerConnection = 32 * 1024;
constexpr uint64_t kProcessSlack = 16 * kMiB;
// How near its resident memory at the start the server comes once the flood has gone.
constexpr uint64_t kReturnSlack = 10 * kMiB;
constexpr auto kFloodTime = 60s;
constexpr auto kReturnTime = 10s;

constexpr std::string_view kOrdinaryRequest =
    "GET / HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";

// The start of a head of at most `bytes`: the request line and field lines "X-Fill-<n>: v...v"
// with values of `valueSize` bytes, without the empty line that would end it.
std::string UnfinishedHead(size_t valueSize, size_t bytes) {
  std::string head = "GET / HTTP/1.1\r\nHost: flood\r\n";
  const std::string value(valueSize, 'v');
  for (int n = 0;; ++n) {
    std::string line = "X-Fill-" + std::to_string(n) + ": " + value + "\r\n";
    if (head.size() + line.size() > bytes) return head;
    head += line;
  }
}

// One connection of the flood. Refused by the server, it has its answer and has ended.
struct FloodConnection {
  testsupport::Fd fd;
  std::string_view unsent;
  std::string answer;
  bool ended = false;
};

// True for a 200 with the body "ok".
bool Served(uint16_t port) {
  try {
    auto responses = http::testing::ParseResponses(http::testing::Exchange(port, kOrdinaryRequest));
    return responses.size() == 1 && responses[0].status == 200 && responses[0].body == "ok";
  } catch (const std::runtime_error&) {
    return false;
  }
}

// Sends what the socket takes now; reads what has come; marks the end of the connection.
void Pump(FloodConnection& c) {
  while (!c.unsent.empty()) {
    ssize_t n = ::send(c.fd.Get(), c.unsent.data(), std::min<size_t>(c.unsent.size(), 64 * 1024),
                       MSG_NOSIGNAL);
    if (n <= 0) break;
    c.unsent.remove_prefix(static_cast<size_t>(n));
  }
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(c.fd.Get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      c.answer.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) c.ended = true;
    return;
  }
}

// The bytes that the server's connections on `port` have received and not read yet, from the
// kernel's table of this network namespace's TCP sockets.
uint64_t UnreadByServer(uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  uint64_t unread = 0;
  while (std::getline(table, line)) {
    // "  sl  local_address rem_address   st tx_queue:rx_queue ...", the numbers in hex.
    unsigned localPort = 0, state = 0;
    unsigned long long rxQueue = 0;
    if (std::sscanf(line.c_str(), " %*d: %*8x:%4x %*8x:%*4x %2x %*8x:%llx", &localPort, &state,
                    &rxQueue) == 3 &&
        localPort == port) {
      unread += rxQueue;
    }
  }
  return unread;
}

// A connection to 127.0.0.1:`port`, made non-blocking once connected; none when refused.
testsupport::Fd ConnectNonBlocking(uint16_t port) {
  testsupport::Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
  const sockaddr_in address = testsupport::Loopback(port);
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return testsupport::Fd();
  }
  ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) | O_NONBLOCK);
  return fd;
}

TEST(HeadFlood, MemoryStaysWithinTheBudgetAndGoesBack) {
  if (reliability::kSanitized) GTEST_SKIP() << "a sanitizer's memory hides the server's own";
  ASSERT_GE(reliability::RaiseFileLimit(4096), 2u * kFloodConnections);
  testsupport::Process server(VANTREL_HEAD_SERVER, {std::to_string(kBudget)});
  ASSERT_TRUE(server.WaitForStderr("\n", 10s));
  const std::string said = server.Stderr();
  ASSERT_TRUE(said.starts_with("port ")) << said;
  const auto port = static_cast<uint16_t>(std::stoi(said.substr(5)));
  ASSERT_TRUE(Served(port));
  const uint64_t startRss = reliability::ResidentBytes(server.Pid());

  // Heads of many short fields (the map's share grows) and of long ones (the read buffer's).
  const std::string heads[] = {UnfinishedHead(1, kHeadBytes), UnfinishedHead(8000, kHeadBytes)};
  std::vector<FloodConnection> flood(kFloodConnections);
  testsupport::Fd epoll(::epoll_create1(0));
  auto connect = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      flood[i].fd = ConnectNonBlocking(port);
      flood[i].unsent = heads[i < kFirstWave ? 1 : i % 2];
      epoll_event event{EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET, {.u32 = uint32_t(i)}};
      if (::epoll_ctl(epoll.Get(), EPOLL_CTL_ADD, flood[i].fd.Get(), &event) != 0) return false;
    }
    return true;
  };

  // Ordinary requests all through the flood.
  std::atomic<bool> flooding = true;
  int served = 0, failed = 0;
  std::thread ordinary([&] {
    for (int n = 0; flooding && n < 5000; ++n) {
      (Served(port) ? served : failed) += 1;
      std::this_thread::sleep_for(20ms);
    }
  });

  uint64_t highestRss = 0;
  const auto deadline = Clock::now() + kFloodTime;
  auto pending = [&] {
    return std::count_if(flood.begin(), flood.end(), [](const FloodConnection& c) {
      return c.fd.Get() >= 0 && !c.ended && !c.unsent.empty();
    });
  };
  // Sends what the connections made so far have left, until the server has read it all and the
  // last answers to refused connections have come; false when that does not end in time.
  auto sendAll = [&] {
    bool unread = true;
    for (auto quiet = Clock::now() + 1s;
         (pending() > 0 || unread || Clock::now() < quiet) && Clock::now() < deadline;) {
      epoll_event events[64];
      int n = ::epoll_wait(epoll.Get(), events, 64, 100);
      for (int i = 0; i < n; ++i) Pump(flood[events[i].data.u32]);
      highestRss = std::max(highestRss, reliability::ResidentBytes(server.Pid()));
      unread = UnreadByServer(port) > 0;
      if (unread || n > 0) quiet = Clock::now() + 1s;
    }
    return pending() == 0 && !unread;
  };
  // A first wave of long heads that the budget holds, then the flood.
  ASSERT_TRUE(connect(0, kFirstWave));
  EXPECT_TRUE(sendAll()) << "the first wave did not end in time";
  ASSERT_TRUE(connect(kFirstWave, kFloodConnections));
  EXPECT_TRUE(sendAll()) << "the flood did not end in time";
  highestRss = std::max(highestRss, reliability::ResidentBytes(server.Pid()));
  flooding = false;
  ordinary.join();

  // Each connection is held, its whole head sent and unanswered, or refused with a 503.
  int held = 0, refused = 0, wrong = 0;
  std::string wrongAnswer;
  for (const FloodConnection& c : flood) {
    bool ok = c.ended ? c.answer.starts_with("HTTP/1.1 503 ") : c.answer.empty();
    (ok ? (c.ended ? refused : held) : wrong) += 1;
    if (!ok) wrongAnswer = c.answer.substr(0, 200);
  }
  EXPECT_EQ(wrong, 0) << "for example \"" << wrongAnswer << "\"";
  const uint64_t bound = startRss + kBudget + kFloodConnections * kPerConnection + kProcessSlack;
  std::printf(
      "resident at start %.1f MiB, highest %.1f MiB (bound %.1f MiB); %d held, %d refused; "
      "%d ordinary requests served, %d failed\n",
      double(startRss) / kMiB, double(highestRss) / kMiB, double(bound) / kMiB, held, refused,
      served, failed);
  EXPECT_GE(held, kFirstWave);
  EXPECT_GT(refused, 0);
  EXPECT_GT(served, 0);
  EXPECT_EQ(failed, 0);
  EXPECT_LE(highestRss, bound);

  flood.clear();
  uint64_t rss = reliability::ResidentBytes(server.Pid());
  for (auto until = Clock::now() + kReturnTime;
       rss > startRss + kReturnSlack && Clock::now() < until; std::this_thread::sleep_for(50ms)) {
    rss = reliability::ResidentBytes(server.Pid());
  }
  std::printf("resident after the flood's connections closed %.1f MiB\n", double(rss) / kMiB);
  EXPECT_LE(rss, startRss + kReturnSlack);
  EXPECT_TRUE(Served(port));
}

}  // namespace
