// The binary's time-outs under normal load: clients that send their header one byte a second
// are closed when the read time-out (30 s) passes, keep-alive clients that go quiet when the
// idle time-out (120 s) passes, while other clients go on being answered. Slow by nature: two
// minutes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "reliability/served_binary.h"
#include "testsupport/loopback.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using reliability::kGetUsers;

constexpr auto kReadTimeout = 30s;
constexpr auto kIdleTimeout = 120s;
constexpr auto kLateness = 10s;  // how late a close may come on a loaded machine

class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    const sockaddr_in address = testsupport::Loopback(reliability::kHttpPort);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool Connected() const { return connected_; }
  bool Send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Reads for up to `wait`; false once the server has closed the connection.
  bool OpenAfter(std::chrono::milliseconds wait) {
    pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return true;
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) received_.append(buffer, static_cast<size_t>(n));
    return n > 0;
  }
  // Reads one answer to kGetUsers; false when it did not come whole and right within 5 s.
  bool Answered() {
    const auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline) {
      bool ok = false;
      if (const size_t used = reliability::ParseUsersAnswer(received_, ok); used > 0) {
        received_.erase(0, used);
        return ok;
      }
      if (!OpenAfter(100ms)) return false;
    }
    return false;
  }

 private:
  int fd_;
  bool connected_ = false;
  std::string received_;
};

// How long after its start a connection was closed by the server.
struct Closed {
  std::mutex mutex;
  std::vector<Clock::duration> after;
  void Add(Clock::duration d) {
    std::lock_guard lock(mutex);
    after.push_back(d);
  }
};

long long Ms(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}
long long Us(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
}

TEST(Timeouts, SlowAndIdleClientsAreClosedOnTimeWhileOthersAreServed) {
  auto server = reliability::StartServing();
  ASSERT_NE(server, nullptr);
  constexpr int kSlow = 20, kIdle = 20, kNormal = 4;
  // A header long enough to keep a slow client sending past the read time-out.
  const std::string slowHeader =
      "GET /api/users HTTP/1.1\r\nHost: t\r\nX-Pad: " + std::string(100, 'p') + "\r\n\r\n";

  Closed slow, idle;
  std::atomic<bool> stop{false};
  std::atomic<size_t> normalOk{0}, normalWrong{0};
  std::mutex latencyMutex;
  std::vector<Clock::duration> latencies;
  {
    std::vector<std::jthread> clients;
    for (int i = 0; i < kNormal; ++i) {
      clients.emplace_back([&] {
        Socket s;
        while (!stop && s.Connected()) {
          const auto start = Clock::now();
          const bool ok = s.Send(kGetUsers) && s.Answered();
          {
            std::lock_guard lock(latencyMutex);
            latencies.push_back(Clock::now() - start);
          }
          (ok ? normalOk : normalWrong).fetch_add(1);
          if (!ok) return;
          std::this_thread::sleep_for(5ms);
        }
      });
    }
    for (int i = 0; i < kSlow; ++i) {
      clients.emplace_back([&] {
        Socket s;
        const auto start = Clock::now();
        for (size_t at = 0; s.Connected() && at < slowHeader.size(); ++at) {
          if (!s.Send(std::string_view(slowHeader).substr(at, 1)) || !s.OpenAfter(1s)) break;
        }
        while (s.OpenAfter(1s) && Clock::now() - start < kReadTimeout + kLateness * 2) {
        }
        slow.Add(Clock::now() - start);
      });
    }
    for (int i = 0; i < kIdle; ++i) {
      clients.emplace_back([&] {
        Socket s;
        if (!s.Send(kGetUsers) || !s.Answered()) return;
        const auto start = Clock::now();
        while (s.OpenAfter(1s) && Clock::now() - start < kIdleTimeout + kLateness * 2) {
        }
        idle.Add(Clock::now() - start);
      });
    }
    // The slow and idle clients end on their own; then the normal ones are stopped.
    for (size_t i = kNormal; i < clients.size(); ++i) clients[i].join();
    stop = true;
  }

  ASSERT_EQ(slow.after.size(), static_cast<size_t>(kSlow));
  ASSERT_EQ(idle.after.size(), static_cast<size_t>(kIdle));
  for (auto d : slow.after) {
    EXPECT_GE(d, kReadTimeout - 1s);
    EXPECT_LE(d, kReadTimeout + kLateness);
  }
  for (auto d : idle.after) {
    EXPECT_GE(d, kIdleTimeout - 1s);
    EXPECT_LE(d, kIdleTimeout + kLateness);
  }
  EXPECT_EQ(normalWrong.load(), 0u);
  EXPECT_GT(normalOk.load(), 1000u);

  std::sort(latencies.begin(), latencies.end());
  std::sort(slow.after.begin(), slow.after.end());
  std::sort(idle.after.begin(), idle.after.end());
  auto at = [&](double q) {
    return Us(latencies[static_cast<size_t>(q * (latencies.size() - 1))]);
  };
  std::printf(
      "held: %d slow clients closed after %lld-%lld ms, %d idle clients after %lld-%lld ms; "
      "meanwhile %zu normal requests all answered right, latency p50 %lld us, p99 %lld us, "
      "max %lld us\n",
      kSlow, Ms(slow.after.front()), Ms(slow.after.back()), kIdle, Ms(idle.after.front()),
      Ms(idle.after.back()), normalOk.load(), at(0.5), at(0.99), at(1.0));
}

}  // namespace
