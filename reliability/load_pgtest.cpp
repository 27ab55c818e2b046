// The real binary under load and faults, on loopback: many concurrent keep-alive connections,
// a huge chunked body, and a kill in the middle of serving. Each test prints what it held.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "reliability/served_binary.h"
#include "testsupport/fd.h"
#include "testsupport/loopback.h"

namespace {

using namespace std::chrono_literals;
using reliability::CompleteLines;
using reliability::IsJsonObject;
using reliability::kGetUsers;
using reliability::ParseUsersAnswer;
using Clock = std::chrono::steady_clock;
using testsupport::Fd;
using testsupport::Loopback;

// A blocking connection to the binary.
Fd Connect() {
  Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
  const sockaddr_in address = Loopback(reliability::kHttpPort);
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return Fd();
  }
  return fd;
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads one answer to kGetUsers; false when the connection failed first or the answer is wrong.
bool ReadUsersAnswer(int fd, std::string& pending) {
  char buffer[4096];
  for (;;) {
    bool ok = false;
    if (const size_t used = ParseUsersAnswer(pending, ok); used > 0) {
      pending.erase(0, used);
      return ok;
    }
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<size_t>(n));
  }
}

// The request-log lines of `output` (the lines with a "url" member) and whether every line but
// the greeting is one JSON object.
struct LogCount {
  size_t requests = 0;
  size_t notJson = 0;
};

LogCount CountLog(std::string_view output) {
  LogCount count;
  for (std::string_view line : CompleteLines(output)) {
    if (line == "hello") continue;
    if (!IsJsonObject(line)) ++count.notJson;
    if (line.find(R"("url":"/api/users")") != std::string_view::npos) ++count.requests;
  }
  return count;
}

// Waits until the binary has logged `expected` requests (logging trails the answers).
LogCount WaitForLog(const testsupport::Process& server, size_t expected) {
  const auto deadline = Clock::now() + 30s;
  LogCount count = CountLog(server.Stdout());
  while (count.requests < expected && Clock::now() < deadline) {
    std::this_thread::sleep_for(200ms);
    count = CountLog(server.Stdout());
  }
  return count;
}

// One client connection of the many, driven by the event loop.
struct Peer {
  Fd fd;
  std::string pending;
  int answered = 0;
  // Given up: its connection failed, and it takes part in no later round.
  bool failed = false;
};

// Starts `peer`'s connection, watched by `epoll` for its set-up under the number `i`.
bool Open(Peer& peer, int epoll, size_t i) {
  peer.fd = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
  if (peer.fd.Get() < 0) return false;
  const sockaddr_in address = Loopback(reliability::kHttpPort);
  const int rc =
      ::connect(peer.fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (rc != 0 && errno != EINPROGRESS) return false;
  epoll_event event{.events = EPOLLOUT, .data = {.u64 = i}};
  return ::epoll_ctl(epoll, EPOLL_CTL_ADD, peer.fd.Get(), &event) == 0;
}

TEST(Load, TenThousandKeepAliveConnectionsAreAllAnsweredAndLoggedOnce) {
  constexpr size_t kWanted = 10000;
  constexpr int kRounds = 3;
  // Connections being set up or waiting for their first answer at most. The connections that
  // the server has not accepted yet wait in its listen backlog (4,096 at most), and the kernel
  // drops a connection's opening beyond it: the client retries only after 1, 3, 7, 15, ...
  // seconds, so on a slow machine the first round would take minutes, longer than the
  // server's idle time-out for the connections answered first.
  constexpr size_t kOpening = 1000;
  // This process and the binary each hold one descriptor per connection, plus their own.
  const uint64_t limit = reliability::RaiseFileLimit(kWanted + 1000);
  const size_t connections = std::min<size_t>(kWanted, limit - 200);
  auto server = reliability::StartServing();
  ASSERT_NE(server, nullptr);

  Fd epoll(::epoll_create1(0));
  std::vector<Peer> peers(connections);
  size_t opened = 0;

  // Round by round, every connection sends one request and reads its answer; all of them stay
  // open from the end of the first round to the last. In the first, each answer or failure
  // lets the next connection start.
  const auto start = Clock::now();
  const auto deadline = start + 180s;
  size_t wrong = 0, failed = 0;
  std::vector<epoll_event> events(1024);
  for (int round = 0; round < kRounds; ++round) {
    size_t done = failed;
    const auto fail = [&](Peer& peer) {
      ::epoll_ctl(epoll.Get(), EPOLL_CTL_DEL, peer.fd.Get(), nullptr);
      peer.failed = true;
      ++failed, ++done;
    };
    if (round > 0) {
      for (auto& peer : peers) {
        if (!peer.failed && !SendAll(peer.fd.Get(), kGetUsers)) fail(peer);
      }
    }
    while (done < connections && Clock::now() < deadline) {
      for (; opened < connections && opened < kOpening + done; ++opened) {
        ASSERT_TRUE(Open(peers[opened], epoll.Get(), opened))
            << "connect " << opened << ": " << errno;
      }
      const int n = ::epoll_wait(epoll.Get(), events.data(), static_cast<int>(events.size()), 1000);
      for (int k = 0; k < n; ++k) {
        const size_t i = events[k].data.u64;
        Peer& peer = peers[i];
        if (events[k].events & EPOLLOUT) {  // connected: the first request
          epoll_event event{.events = EPOLLIN, .data = {.u64 = i}};
          ::epoll_ctl(epoll.Get(), EPOLL_CTL_MOD, peer.fd.Get(), &event);
          if (!SendAll(peer.fd.Get(), kGetUsers)) fail(peer);
          continue;
        }
        char buffer[4096];
        const ssize_t got = ::recv(peer.fd.Get(), buffer, sizeof buffer, 0);
        if (got <= 0) {
          if (got < 0 && errno == EAGAIN) continue;
          fail(peer);
          continue;
        }
        peer.pending.append(buffer, static_cast<size_t>(got));
        bool ok = false;
        if (const size_t used = ParseUsersAnswer(peer.pending, ok); used > 0) {
          peer.pending.erase(0, used);
          wrong += !ok;
          ++peer.answered;
          ++done;
        }
      }
    }
    ASSERT_EQ(done, connections) << "round " << round << " ran out of time, " << failed
                                 << " connections failed";
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const size_t requests = connections * kRounds;
  EXPECT_EQ(failed, 0u);
  EXPECT_EQ(wrong, 0u);
  for (const auto& peer : peers) ASSERT_EQ(peer.answered, kRounds);

  const LogCount log = WaitForLog(*server, requests);
  EXPECT_EQ(log.requests, requests);
  EXPECT_EQ(log.notJson, 0u);
  EXPECT_EQ(server->Stderr(), "");
  std::printf(
      "held: %zu connections open at once, %zu keep-alive requests in %.2f s (%.0f/s), "
      "%zu answers correct, %zu log lines, all JSON\n",
      connections, requests, seconds, requests / seconds, requests - wrong - failed, log.requests);
}

TEST(Load, GibibyteChunkedBodyIsDrainedAndCountedInBoundedMemory) {
  constexpr uint64_t kChunk = 1 << 16;
  // The whole body must arrive within the binary's 30 s read time-out, which a sanitized
  // binary is too slow to drain a gibibyte in.
  constexpr uint64_t kTotal = uint64_t{1} << (reliability::kSanitized ? 27 : 30);
  constexpr uint64_t kMemoryBound = 32 << 20;
  auto server = reliability::StartServing();
  ASSERT_NE(server, nullptr);
  const uint64_t before = reliability::PeakResidentBytes(server->Pid());

  Fd fd = Connect();
  ASSERT_GE(fd.Get(), 0);
  const std::string chunk = "10000\r\n" + std::string(kChunk, 'x') + "\r\n";
  ASSERT_TRUE(SendAll(fd.Get(),
                      "GET /api/users HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"));
  const auto start = Clock::now();
  for (uint64_t sent = 0; sent < kTotal; sent += kChunk) {
    ASSERT_TRUE(SendAll(fd.Get(), chunk)) << "after " << sent << " bytes";
  }
  ASSERT_TRUE(SendAll(fd.Get(), "0\r\n\r\n"));
  std::string pending;
  EXPECT_TRUE(ReadUsersAnswer(fd.Get(), pending));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  const std::string counted = R"("body_size":)" + std::to_string(kTotal) + ",";
  EXPECT_TRUE(server->WaitForStdout(counted, 10s)) << server->Stdout();
  const uint64_t peak = reliability::PeakResidentBytes(server->Pid());
  if (!reliability::kSanitized) {
    EXPECT_LT(peak, kMemoryBound);
  }
  std::printf(
      "held: %llu body bytes drained and counted in %.2f s; peak resident memory %.1f MiB "
      "(%.1f MiB before the body), bound %llu MiB\n",
      static_cast<unsigned long long>(kTotal), seconds, peak / 1048576.0, before / 1048576.0,
      static_cast<unsigned long long>(kMemoryBound >> 20));
}

TEST(Fault, KillInTheMiddleOfServingLeavesOnlyWholeLogLines) {
  auto server = reliability::StartServing();
  ASSERT_NE(server, nullptr);
  constexpr int kClients = 32;
  std::atomic<size_t> answered{0};
  std::vector<std::jthread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&answered] {
      Fd fd = Connect();
      std::string pending;
      while (fd.Get() >= 0 && SendAll(fd.Get(), kGetUsers) && ReadUsersAnswer(fd.Get(), pending)) {
        answered.fetch_add(1);
      }
    });
  }
  const auto start = Clock::now();
  while (answered.load() < 20000 && Clock::now() - start < 20s) std::this_thread::sleep_for(10ms);
  server->Signal(SIGKILL);
  clients.clear();  // each ends once its connection breaks
  EXPECT_EQ(server->WaitExit(10s), std::optional<int>(128 + SIGKILL));

  const std::string output = server->Stdout();
  const auto lines = CompleteLines(output);
  size_t logged = 0, broken = 0;
  for (std::string_view line : lines) {
    if (line == "hello") continue;
    if (IsJsonObject(line))
      ++logged;
    else
      ++broken;
  }
  EXPECT_EQ(broken, 0u);
  EXPECT_GT(logged, 1000u) << "the kill came before the load";
  const size_t tail = output.size() - (output.rfind('\n') + 1);
  std::printf(
      "held: killed after %zu answers; %zu whole JSON lines, no broken line, %zu bytes of "
      "a last unfinished line\n",
      answered.load(), logged, tail);
}

}  // namespace
