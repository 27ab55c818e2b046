/*
 * Relays bytes between clients and one upstream port, adding pauses on the way. The constructor
 * opens the listener and starts an acceptor thread, which gives each client a relay thread of its
 * own, so a pause on one connection does not hold up the others. All threads watch `stopping_`
 * between short polls, and the destructor sets it and joins them.
 */
#include "testsupport/delay_proxy.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string_view>

#include "testsupport/loopback.h"

namespace testsupport {
namespace {

// How often the threads look whether the proxy is being destroyed.
constexpr int kPollMillis = 20;

// Sends all of `bytes`; false when the peer has gone.
bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL turns
    // a vanished peer into an error return instead of a SIGPIPE that would end the test program.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

DelayProxy::DelayProxy(int upstreamPort, Delays delays)
    : upstreamPort_(upstreamPort), delays_(std::move(delays)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  // The bind asks for port 0, and getsockname then overwrites `address` with the port the kernel
  // chose.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // The destructor does not run when a constructor throws, so the socket is closed here.
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("delay proxy: cannot listen");
  }
  port_ = ntohs(address.sin_port);
  // The thread starts last because it uses the listener at once.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

DelayProxy::~DelayProxy() {
  stopping_ = true;
  // The acceptor is joined first: after that nothing can add to `relays_` while the loop walks it.
  acceptor_.join();
  for (std::thread& relay : relays_) relay.join();
  ::close(listener_);
}

void DelayProxy::acceptLoop() {
  while (!stopping_) {
    pollfd ready{.fd = listener_, .events = POLLIN, .revents = 0};
    // A timeout returns 0 and leads back to the `stopping_` test, which a blocking accept would
    // not reach.
    if (::poll(&ready, 1, kPollMillis) <= 0) continue;
    int client = ::accept(listener_, nullptr, nullptr);
    if (client >= 0) relays_.emplace_back([this, client] { relay(client); });
  }
}

void DelayProxy::relay(int client) {
  // This sleep and the one for the marker are not cut short by `stopping_`, so destruction can
  // take as long as the configured delays.
  std::this_thread::sleep_for(delays_.connect);
  int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = Loopback(upstreamPort_);
  if (upstream >= 0 &&
      ::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    pollfd ends[2] = {{.fd = client, .events = POLLIN, .revents = 0},
                      {.fd = upstream, .events = POLLIN, .revents = 0}};
    char buffer[16 * 1024];
    bool open = true;
    while (open && !stopping_) {
      if (::poll(ends, 2, kPollMillis) <= 0) continue;
      for (int side = 0; side < 2 && open; ++side) {
        // Hang-ups and errors also set revents; the recv below then returns 0 or less and ends the
        // relay.
        if (ends[side].revents == 0) continue;
        ssize_t n = ::recv(ends[side].fd, buffer, sizeof buffer, 0);
        std::string_view piece(buffer, n > 0 ? static_cast<size_t>(n) : 0);
        // Each received piece is searched by itself, so a marker counts when it arrives whole in
        // one read. The pause stops both directions, since one thread serves them.
        if (side == 0 && !delays_.marker.empty() &&
            piece.find(delays_.marker) != std::string_view::npos) {
          std::this_thread::sleep_for(delays_.marked);
        }
        // `1 - side` is the opposite end. A close or failure on either side ends both directions.
        open = n > 0 && SendAll(ends[1 - side].fd, piece);
      }
    }
  }
  if (upstream >= 0) ::close(upstream);
  ::close(client);
}

}  // namespace testsupport
