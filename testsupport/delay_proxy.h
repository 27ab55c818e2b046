#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A TCP proxy on a free port of 127.0.0.1 in front of 127.0.0.1:`upstreamPort`, for tests of
// what a slow network costs: each accepted connection waits `Delays::connect` before it is
// connected upstream, and each piece the client sends that holds `Delays::marker` is held back
// for `Delays::marked` before it is passed on. A connection whose upstream refuses is closed.
// Serves from construction until destruction, which closes every connection.
class DelayProxy {
 public:
  struct Delays {
    std::chrono::milliseconds connect{0};
    std::string marker;  // empty: nothing is held back
    std::chrono::milliseconds marked{0};
  };

  DelayProxy(int upstreamPort, Delays delays);
  ~DelayProxy();
  DelayProxy(const DelayProxy&) = delete;
  DelayProxy& operator=(const DelayProxy&) = delete;

  int Port() const { return port_; }

 private:
  void acceptLoop();
  void relay(int client);

  const int upstreamPort_;
  const Delays delays_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> relays_;  // touched by the acceptor thread only, until it is joined
};

}  // namespace testsupport
