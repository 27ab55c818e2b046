// Listens and accepts: one acceptor hands each connection to the next I/O thread in turn, where
// a Connection serves it.
#include "platform/http/server.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <thread>
#include <vector>

#include "platform/cpus/cpus.h"
#include "platform/http/connection.h"
#include "platform/linelog/linelog.h"

namespace platform::http {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr auto kFirstRetryPause = std::chrono::milliseconds(5);
constexpr auto kMaxRetryPause = std::chrono::seconds(1);
// Connections accepted in one turn at most: as many as the backlog holds, so that a burst of
// new connections waits no more than one turn of the first thread, which with thousands of busy
// connections takes tens of milliseconds. (Taken 64 a turn, 4,096 connections made at once put
// the 99th percentile of an 8-second load at 190 to 580 ms, against 60 ms in the steady state
// and for nginx.) One accept and hand-out takes a few microseconds, so a full batch holds up
// the requests already in progress for a few milliseconds.
constexpr int kAcceptBatch = SOMAXCONN;

// More threads than the cgroup's CPU quota lets run at once would only be throttled in turn.
unsigned ioThreads(unsigned configured) {
  if (configured > 0) return configured;
  return platform::cpus::Usable();
}

std::expected<tcp::endpoint, platform::Error> parseAddress(std::string_view address) {
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return std::unexpected(platform::Error("missing port in address " + std::string(address)));
  }
  std::string_view host = address.substr(0, colon);
  std::string_view portText = address.substr(colon + 1);
  unsigned port = 0;
  auto parsed = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (parsed.ec != std::errc() || parsed.ptr != portText.data() + portText.size() || port > 65535) {
    return std::unexpected(platform::Error("invalid port in address " + std::string(address)));
  }
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  if (host.empty()) return tcp::endpoint(tcp::v6(), static_cast<uint16_t>(port));
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(std::string(host), ec);
  if (ec)
    return std::unexpected(platform::Error("invalid host in address " + std::string(address)));
  return tcp::endpoint(ip, static_cast<uint16_t>(port));
}

// Accept failures that pass: resources that run short for a while, a peer that left early.
bool isTemporary(const boost::system::error_code& ec) {
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case ECONNRESET:
    case EAGAIN:
    case EINTR:
    case EPERM:
    case EPROTO:
    case ETIMEDOUT:
      return ec.category() == boost::system::system_category();
    default:
      return false;
  }
}

std::vector<std::unique_ptr<asio::io_context>> makeContexts(unsigned count) {
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  // Each io_context is run by one thread: its scheduler need not hand work between threads.
  for (unsigned i = 0; i < count; ++i) {
    contexts.push_back(std::make_unique<asio::io_context>(1));
    // A context makes its reactor (two descriptors) for its first socket. Made here, it cannot
    // fail later, on an accept at a moment when the process has no descriptor left.
    tcp::socket warmUp(*contexts.back());
  }
  return contexts;
}

}  // namespace

Server::Server(ServerSettings settings, const Handler& handler)
    : settings_(std::move(settings)),
      handler_(handler),
      headBudget_(settings_.headBudget),
      contexts_(makeContexts(ioThreads(settings_.threads))),
      acceptor_(*contexts_.front()) {}

Server::~Server() = default;

std::expected<void, platform::Error> Server::Listen() {
  auto endpoint = parseAddress(settings_.address);
  if (!endpoint) return std::unexpected(endpoint.error());
  boost::system::error_code ec;
  auto fail = [&](std::string_view step) {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    return std::unexpected(platform::Error("listen tcp " + settings_.address + ": " +
                                           std::string(step) + ": " + ec.message()));
  };
  if (acceptor_.open(endpoint->protocol(), ec)) return fail("socket");
  ::fcntl(acceptor_.native_handle(), F_SETFD, FD_CLOEXEC);
  if (endpoint->address().is_v6()) {
    // Serve IPv4 clients on the same socket when listening on every interface.
    if (acceptor_.set_option(asio::ip::v6_only(false), ec)) return fail("setsockopt");
  }
  if (acceptor_.set_option(tcp::acceptor::reuse_address(true), ec)) return fail("setsockopt");
  if (acceptor_.bind(*endpoint, ec)) return fail("bind");
  if (acceptor_.listen(asio::socket_base::max_listen_connections, ec)) return fail("listen");
  // Accepts beyond the first of a burst are tried at once and must not block.
  if (acceptor_.non_blocking(true, ec)) return fail("listen");
  return {};
}

uint16_t Server::Port() const {
  boost::system::error_code ec;
  auto endpoint = acceptor_.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

asio::awaitable<void> Server::acceptLoop() {
  auto pause = kFirstRetryPause;
  size_t next = 0;
  for (;;) {
    asio::io_context& context = *contexts_[next];
    auto [ec, socket] =
        co_await acceptor_.async_accept(context, asio::as_tuple(asio::use_awaitable));
    if (ec) {
      if (!isTemporary(ec)) {
        result_ = platform::Error("accept: " + ec.message(), ec == asio::error::operation_aborted
                                                                 ? platform::ErrorKind::kClosed
                                                                 : platform::ErrorKind::kOther);
        stopAll();
        co_return;
      }
      platform::linelog::Stderr().Print("http: Accept error: " + ec.message() + "; retrying in " +
                                        std::to_string(pause.count()) + "ms");
      asio::steady_timer timer(*contexts_.front(), pause);
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      pause = std::min<std::chrono::milliseconds>(pause * 2, kMaxRetryPause);
      continue;
    }
    pause = kFirstRetryPause;
    start(std::move(socket));
    next = (next + 1) % contexts_.size();
    // Connections waiting to be accepted are taken in a batch: accepted one per turn of the
    // scheduler, each of a burst of them would wait behind every request then in progress.
    for (int taken = 1; taken < kAcceptBatch; ++taken) {
      detail::Socket another(contexts_[next]->get_executor());
      boost::system::error_code failed;
      acceptor_.accept(another, failed);
      if (failed) break;
      start(std::move(another));
      next = (next + 1) % contexts_.size();
    }
  }
}

void Server::start(detail::Socket socket) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  // A program the process starts must not inherit its clients' connections (they would stay
  // open after the server closed them).
  ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
  detail::Executor executor = socket.get_executor();
  auto connection =
      std::make_shared<detail::Connection>(std::move(socket), handler_, settings_, headBudget_);
  asio::co_spawn(executor, detail::Connection::Serve(std::move(connection)),
                 [](const std::exception_ptr& failure) {
                   if (failure) detail::ReportFailure("http: connection failed", failure);
                 });
}

void Server::stopAll() {
  for (auto& context : contexts_) context->stop();
}

platform::Error Server::Serve() {
  asio::io_context& first = *contexts_.front();
  asio::co_spawn(first, acceptLoop(), [this](const std::exception_ptr& failure) {
    if (!failure) return;
    detail::ReportFailure("http: accept loop failed", failure);
    result_ = platform::Error("accept loop failed");
    stopAll();
  });
  std::vector<std::jthread> threads;
  for (size_t i = 1; i < contexts_.size(); ++i) {
    threads.emplace_back([context = contexts_[i].get()] {
      // Runs until stopped, also while it has no connection.
      auto work = asio::make_work_guard(*context);
      context->run();
    });
  }
  first.run();
  stopAll();
  threads.clear();
  if (result_) return *result_;
  return platform::Error("server stopped", platform::ErrorKind::kClosed);
}

void Server::Stop() {
  asio::post(*contexts_.front(), [this] {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
  });
}

platform::Error ListenAndServe(ServerSettings settings, const Handler& handler) {
  Server server(std::move(settings), handler);
  if (auto listening = server.Listen(); !listening) return listening.error();
  return server.Serve();
}

}  // namespace platform::http
