// Listens and accepts: one acceptor hands each connection to the next I/O thread in turn, where
// a Connection serves it.
#include "platform/http/server.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <thread>
#include <vector>

#include "platform/cpus/cpus.h"
#include "platform/http/connection.h"
#include "platform/http/detail/accept_batch.h"
#include "platform/http/handler_memory.h"
#include "platform/linelog/linelog.h"
#include "platform/text/digits.h"

namespace platform::http {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr auto kFirstRetryPause = std::chrono::milliseconds(5);
constexpr auto kMaxRetryPause = std::chrono::seconds(1);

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
  std::optional<uint16_t> port = platform::text::ParseDecimal<uint16_t>(address.substr(colon + 1));
  if (!port) {
    return std::unexpected(platform::Error("invalid port in address " + std::string(address)));
  }
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  if (host.empty()) return tcp::endpoint(tcp::v6(), *port);
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(std::string(host), ec);
  if (ec)
    return std::unexpected(platform::Error("invalid host in address " + std::string(address)));
  return tcp::endpoint(ip, *port);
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

// Runs `context` until it is stopped. A handler that throws (memory ran out while a connection
// was set up or served) costs that connection only: it is reported, and the thread goes on.
void runContext(asio::io_context& context) {
  for (;;) {
    try {
      context.run();
      return;
    } catch (...) {
      detail::ReportResourceFailure("http: connection failed", std::current_exception());
    }
  }
}

}  // namespace

Server::Server(ServerSettings settings, const Handler& handler)
    : settings_(std::move(settings)),
      handler_(handler),
      headBudget_(settings_.headBudget),
      retryPause_(kFirstRetryPause) {}

Server::~Server() = default;

std::expected<void, platform::Error> Server::Listen() {
  auto endpoint = parseAddress(settings_.address);
  if (!endpoint) return std::unexpected(endpoint.error());
  // The I/O threads' contexts and the acceptor need descriptors and memory, which may be short;
  // so does the logger of the server's reports, made here before any report needs it.
  try {
    platform::linelog::Stderr();
    contexts_ = makeContexts(ioThreads(settings_.threads));
    connections_.emplace(contexts_.size(), [this] { stopAll(); });
    acceptor_.emplace(*contexts_.front());
    retryTimer_.emplace(*contexts_.front());
  } catch (const std::exception& e) {
    return std::unexpected(
        platform::Error("listen tcp " + settings_.address + ": I/O contexts: " + e.what()));
  }
  tcp::acceptor& acceptor = *acceptor_;
  boost::system::error_code ec;
  auto fail = [&](std::string_view step) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    return std::unexpected(platform::Error("listen tcp " + settings_.address + ": " +
                                           std::string(step) + ": " + ec.message()));
  };
  if (acceptor.open(endpoint->protocol(), ec)) return fail("socket");
  ::fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
  if (endpoint->address().is_v6()) {
    // Serve IPv4 clients on the same socket when listening on every interface.
    if (acceptor.set_option(asio::ip::v6_only(false), ec)) return fail("setsockopt");
  }
  if (acceptor.set_option(tcp::acceptor::reuse_address(true), ec)) return fail("setsockopt");
  if (acceptor.bind(*endpoint, ec)) return fail("bind");
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec)) return fail("listen");
  // Accepts beyond the first of a burst are tried at once and must not block.
  if (acceptor.non_blocking(true, ec)) return fail("listen");
  return {};
}

uint16_t Server::Port() const {
  if (!acceptor_) return 0;
  boost::system::error_code ec;
  auto endpoint = acceptor_->local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

void Server::awaitConnection() {
  acceptor_->async_wait(tcp::acceptor::wait_read,
                        asio::bind_allocator(detail::HandlerAllocator<void>(acceptMemory_),
                                             [this](const boost::system::error_code& ec) {
                                               if (ec) return endAccepting(ec);
                                               acceptWaiting();
                                             }));
}

void Server::pauseAccepting() {
  retryTimer_->expires_after(retryPause_);
  try {
    retryTimer_->async_wait(asio::bind_allocator(detail::HandlerAllocator<void>(retryMemory_),
                                                 [this](const boost::system::error_code& ec) {
                                                   if (!ec) awaitConnection();
                                                 }));
  } catch (const std::bad_alloc&) {
    // The thread's timer queue could not grow: the wait for a connection, which needs no
    // memory of its own, starts without the pause.
    return awaitConnection();
  }
  retryPause_ = std::min<std::chrono::milliseconds>(retryPause_ * 2, kMaxRetryPause);
}

void Server::acceptWaiting() {
  // In a batch (detail/accept_batch.h).
  for (int taken = 0; taken < detail::kAcceptBatch; ++taken) {
    boost::system::error_code ec;
    bool started = false;
    try {
      Socket socket(contexts_[next_]->get_executor());
      if (!acceptor_->accept(socket, ec)) started = start(std::move(socket), next_);
    } catch (...) {
      // The socket could not be registered with its thread's reactor: memory ran out.
      detail::ReportResourceFailure("http: connection failed", std::current_exception());
    }
    if (ec == asio::error::would_block || ec == asio::error::try_again) break;
    if (ec) return acceptFailed(ec);
    if (!started) return pauseAccepting();
    retryPause_ = kFirstRetryPause;
    next_ = (next_ + 1) % contexts_.size();
  }
  awaitConnection();
}

void Server::acceptFailed(const boost::system::error_code& ec) {
  if (!isTemporary(ec)) return endAccepting(ec);
  try {
    platform::linelog::Stderr().Print("http: Accept error: " + ec.message() + "; retrying in " +
                                      std::to_string(retryPause_.count()) + "ms");
  } catch (const std::bad_alloc&) {
    // Memory is as short as the descriptors: the report is left out, the retry is not.
  }
  pauseAccepting();
}

void Server::endAccepting(const boost::system::error_code& ec) {
  // The drain closed the acceptor: the last connection's end ends serving.
  if (connections_->Draining()) return;
  result_ = platform::Error("accept: " + ec.message(), acceptor_->is_open()
                                                           ? platform::ErrorKind::kOther
                                                           : platform::ErrorKind::kClosed);
  stopAll();
}

bool Server::start(detail::Socket socket, size_t thread) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  // A program the process starts must not inherit its clients' connections (they would stay
  // open after the server closed them).
  ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
  detail::Executor executor = socket.get_executor();
  try {
    auto connection = std::make_shared<detail::Connection>(std::move(socket), handler_, settings_,
                                                           headBudget_, *connections_, thread);
    asio::co_spawn(executor, detail::Connection::Serve(std::move(connection)),
                   [](const std::exception_ptr& failure) {
                     if (failure) detail::ReportResourceFailure("http: connection failed", failure);
                   });
    return true;
  } catch (...) {
    // The socket, or the connection that took it, is closed on the way out.
    detail::ReportResourceFailure("http: connection failed", std::current_exception());
    return false;
  }
}

void Server::stopAll() {
  for (auto& context : contexts_) context->stop();
}

platform::Error Server::Serve() {
  asio::io_context& first = *contexts_.front();
  asio::post(first, [this] { awaitConnection(); });
  std::vector<std::jthread> threads;
  try {
    for (size_t i = 1; i < contexts_.size(); ++i) {
      threads.emplace_back([context = contexts_[i].get()] {
        // Runs until stopped, also while it has no connection.
        auto work = asio::make_work_guard(*context);
        runContext(*context);
      });
    }
  } catch (const std::exception& e) {
    // Threads may be short (a limit on them, or on memory for their stacks): serving never
    // began, and the threads that did start are stopped and joined.
    stopAll();
    return platform::Error("listen tcp " + settings_.address + ": I/O threads: " + e.what());
  }
  {
    // Every end of serving stops the contexts; until then the first runs on, also when the
    // acceptor is closed and its own connections are gone.
    auto work = asio::make_work_guard(first);
    runContext(first);
  }
  stopAll();
  threads.clear();
  if (result_) return *result_;
  return platform::Error("server stopped", platform::ErrorKind::kClosed);
}

void Server::Drain() {
  asio::post(*contexts_.front(), [this] {
    if (connections_->Draining()) return;
    boost::system::error_code ignored;
    acceptor_->close(ignored);
    connections_->BeginDrain();
    for (size_t thread = 0; thread < contexts_.size(); ++thread) {
      asio::post(*contexts_[thread], [this, thread] { connections_->DrainThread(thread); });
    }
  });
}

void Server::Stop() {
  if (contexts_.empty()) return;
  asio::post(*contexts_.front(), [this] {
    boost::system::error_code ignored;
    acceptor_->close(ignored);
  });
}

}  // namespace platform::http
