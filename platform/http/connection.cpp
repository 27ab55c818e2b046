// Serves one client connection: reads each request head, hands the request to the handler and
// sends its answer, under the connection's deadlines, until the connection ends.
#include "platform/http/connection.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/status.hpp>
#include <cstdio>
#include <exception>
#include <limits>

#include "platform/http/body_reader.h"
#include "platform/http/connection_set.h"
#include "platform/http/date.h"
#include "platform/http/detail/exchange_cache.h"
#include "platform/http/detail/request_start.h"
#include "platform/http/exchange.h"
#include "platform/http/writer.h"
#include "platform/linelog/linelog.h"

namespace platform::http::detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

// Awaited as a deferred operation, a socket operation needs no coroutine frame of its own.
constexpr auto kAwaitOp = asio::as_tuple(asio::deferred);
// A read of a request's bytes has at least this much room.
constexpr size_t kReadSize = 1024;
// The read buffer's capacity between requests: a usual request arrives whole in it.
constexpr size_t kIdleBufferSize = 128;
// A head is handed to the parser at most this much at a time, and charged to the head budget
// after each piece: the map never outgrows its charge by more than one piece makes of it.
constexpr size_t kParseSlice = 1024;
constexpr auto kLingerTime = std::chrono::milliseconds(500);

}  // namespace

Connection::Connection(Socket socket, const Handler& handler, const ServerSettings& settings,
                       HeadBudget& budget, ConnectionSet& connections, size_t thread)
    : socket_(std::move(socket)),
      handler_(handler),
      settings_(settings),
      connections_(connections),
      thread_(thread),
      timer_(socket_.get_executor()),
      headCharge_(budget) {
  // Writes, and the read of a kept-alive connection's next request, are tried at once and
  // waited for only when the socket is full or has nothing to read.
  boost::system::error_code ignored;
  socket_.non_blocking(true, ignored);
  connections_.Opened();
}

Connection::~Connection() { connections_.Closed(); }

void Connection::Drain() {
  draining_ = true;
  // The wait for a request that has not begun ends with operation_aborted.
  boost::system::error_code ignored;
  if (waiting_ == Waiting::kIdle) socket_.cancel(ignored);
}

asio::awaitable<void> Connection::Serve(std::shared_ptr<Connection> self) {
  Connection& connection = *self;
  return connection.run(std::move(self));
}

Connection::Clock::time_point Connection::deadlineOf(Waiting kind) const {
  switch (kind) {
    case Waiting::kIdle:
      return idleDeadline_;
    case Waiting::kRead:
      return readDeadline_;
    case Waiting::kWrite:
      return writeDeadline_;
    case Waiting::kNothing:
      break;
  }
  return Clock::time_point::max();
}

bool Connection::begin(Waiting kind) {
  Clock::time_point deadline = deadlineOf(kind);
  if (Clock::now() >= deadline) return false;
  waiting_ = kind;
  arm(deadline);
  return true;
}

void Connection::arm(Clock::time_point deadline) {
  if (deadline >= armedAt_) return;
  armedAt_ = deadline;
  timer_.expires_at(deadline);
  timer_.async_wait(
      [self = shared_from_this(), generation = ++generation_](boost::system::error_code ec) {
        if (!ec) self->onTimer(generation);
      });
}

void Connection::onTimer(uint64_t generation) {
  if (generation != generation_) return;
  armedAt_ = Clock::time_point::max();
  if (waiting_ == Waiting::kNothing) return;
  Clock::time_point deadline = deadlineOf(waiting_);
  if (Clock::now() < deadline) return arm(deadline);
  // The pending operation ends with operation_aborted.
  boost::system::error_code ignored;
  socket_.cancel(ignored);
}

void Connection::shrinkIdleBuffer() {
  if (buffer_.capacity() <= kIdleBufferSize) return;
  buffer_.shrink_to_fit();
  buffer_.reserve(kIdleBufferSize);
}

size_t Connection::headMemory(const RequestParser& parser) const {
  // A flat_buffer that must grow takes twice what it holds, or room for the read beyond it.
  return std::max(buffer_.capacity(), 2 * buffer_.size() + kReadSize) + parser.HeadMemory();
}

asio::awaitable<bool> Connection::ReadRequestBytes() { return readMore(Waiting::kRead); }

asio::awaitable<bool> Connection::readMore(Waiting kind) {
  if (!begin(kind)) co_return false;
  auto space = buffer_.prepare(std::max(buffer_.capacity() - buffer_.size(), kReadSize));
  auto [ec, n] = co_await socket_.async_read_some(space, kAwaitOp);
  end();
  buffer_.commit(n);
  co_return !ec;
}

std::expected<size_t, platform::Error> Connection::SendNow(std::string_view a, std::string_view b) {
  if (Clock::now() >= writeDeadline_) return std::unexpected(TimeoutError());
  boost::system::error_code ec;
  std::array buffers{asio::const_buffer(a.data(), a.size()),
                     asio::const_buffer(b.data(), b.size())};
  // (One buffer goes out with send, which the kernel takes faster than sendmsg.)
  size_t sent = b.empty() ? socket_.write_some(buffers[0], ec) : socket_.write_some(buffers, ec);
  if (WouldBlock(ec)) return 0;
  if (ec) return std::unexpected(platform::Error(ec.message()));
  return sent;
}

asio::awaitable<std::expected<void, platform::Error>> Connection::Write(std::string_view a,
                                                                        std::string_view b) {
  // A response usually fits into the socket's send buffer: it goes out at once, and only what
  // the socket did not take is waited for.
  auto sent = SendNow(a, b);
  if (!sent) co_return std::unexpected(sent.error());
  size_t fromA = std::min(*sent, a.size());
  a = a.substr(fromA);
  b = b.substr(*sent - fromA);
  if (a.empty() && b.empty()) co_return std::expected<void, platform::Error>{};
  if (!begin(Waiting::kWrite)) co_return std::unexpected(TimeoutError());
  std::array rest{asio::const_buffer(a.data(), a.size()), asio::const_buffer(b.data(), b.size())};
  auto [ec, n] = co_await asio::async_write(socket_, rest, kAwaitOp);
  end();
  if (ec == asio::error::operation_aborted) co_return std::unexpected(TimeoutError());
  if (ec) co_return std::unexpected(platform::Error(ec.message()));
  co_return std::expected<void, platform::Error>{};
}

std::expected<Connection::Head, RequestError> Connection::parseHead(RequestParser& parser,
                                                                    size_t handed) {
  for (;;) {
    std::string_view bytes = Unparsed();
    handed = std::min(handed + kParseSlice, bytes.size());
    auto progress = parser.ParseHead(bytes.substr(0, handed));
    buffer_.consume(progress.consumed);
    switch (progress.result) {
      case RequestParser::Result::kDone:
        return Head::kComplete;
      case RequestParser::Result::kFailed:
        return std::unexpected(parser.Error());
      case RequestParser::Result::kNeedMore:
        break;
    }
    if (handed == bytes.size()) return Head::kNeedMore;
    handed -= progress.consumed;
    if (!headCharge_.Cover(headMemory(parser))) {
      return std::unexpected(RequestError::kHeadBudgetSpent);
    }
  }
}

asio::awaitable<std::expected<Connection::Head, RequestError>> Connection::readHead(
    RequestParser& parser) {
  for (;;) {
    // The read buffer grows only as far as the head budget allows.
    if (!headCharge_.Cover(headMemory(parser))) {
      co_return std::unexpected(RequestError::kHeadBudgetSpent);
    }
    size_t handed = buffer_.size();
    // A header that did not arrive whole before the client left or the deadline passed ends the
    // connection without an answer.
    if (!co_await ReadRequestBytes()) co_return Head::kAbandoned;
    auto head = parseHead(parser, handed);
    if (!head || *head != Head::kNeedMore) co_return head;
  }
}

asio::awaitable<void> Connection::reject(RequestError error) {
  int status = StatusOf(error);
  writeDeadline_ = Clock::now() + settings_.writeTimeout;
  std::string_view reason = beast::http::obsolete_reason(beast::http::int_to_status(status));
  std::string text = std::to_string(status) + " " + std::string(reason);
  std::string response =
      "HTTP/1.1 " + text +
      "\r\nContent-Type: text/plain; charset=utf-8\r\nDate: " + std::string(CurrentDate()) +
      "\r\nConnection: close\r\n\r\n" + text;
  if (co_await Write(response)) co_await lingeringClose();
}

asio::awaitable<bool> Connection::discardBody(RequestParser& parser, uint64_t limit) {
  BodyReader body(*this, parser);
  std::array<char, 4096> scratch;
  uint64_t dropped = 0;
  while (dropped <= limit) {
    auto n = co_await body.Read(scratch);
    if (!n) co_return n.error().Is(platform::ErrorKind::kEndOfStream);
    dropped += *n;
  }
  co_return false;
}

asio::awaitable<void> Connection::lingeringClose() {
  boost::system::error_code ignored;
  socket_.shutdown(asio::socket_base::shutdown_send, ignored);
  readDeadline_ = Clock::now() + kLingerTime;
  std::array<char, 512> scratch;
  while (begin(Waiting::kRead)) {
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(scratch), kAwaitOp);
    end();
    if (ec) break;
  }
}

// The wait for a request's first bytes: watched by the idle deadline, and ended by a drain that
// came while the connection looked for them.
struct Connection::IdleWait {
  Connection* c;
  bool Begin() { return !c->draining_ && c->begin(Waiting::kIdle); }
  void End() { c->end(); }
};

auto Connection::readRequestStart(int looks) {
  return AsyncReadRequestStart(socket_, buffer_.prepare(kIdleBufferSize), looks, IdleWait{this},
                               kAwaitOp);
}

void Connection::startFirstRequest() {
  // The first request's bytes are waited for under its read deadline, which runs from the
  // accept; a later request's under the idle deadline, and its read deadline runs from the
  // moment its first bytes are there.
  readDeadline_ = Clock::now() + settings_.readTimeout;
  idleDeadline_ = readDeadline_;
}

void Connection::endRequest() {
  // Nothing of the next request has come yet: it is waited for with a small buffer.
  if (buffer_.size() > 0) return;
  shrinkIdleBuffer();
  headCharge_.Release();
  idleDeadline_ = Clock::now() + settings_.idleTimeout;
}

// `self`, held by the frame, keeps the connection alive until the loop ends.
asio::awaitable<void> Connection::run([[maybe_unused]] std::shared_ptr<Connection> self) {
  // However the loop ends, the connection closes with it: memory that ran out may destroy the
  // frame before its end, and a deadline's wait would keep the connection until it came.
  struct Closer {
    Connection& c;
    ~Closer() {
      boost::system::error_code ignored;
      c.timer_.cancel();
      c.socket_.close(ignored);
    }
  } closer{*this};
  connections_.List(*this, thread_);
  startFirstRequest();
  for (bool first = true;; first = false) {
    if (draining_) {
      co_await closeDrained();
      break;
    }
    if (buffer_.size() == 0) {
      auto [ec, n] = co_await readRequestStart(first ? kFirstRequestLooks : 1);
      buffer_.commit(n);
      if (ec) break;
    }
    if (!first) readDeadline_ = Clock::now() + settings_.readTimeout;
    // (The result is taken apart from the loop condition: GCC 12 miscompiles a co_await there.)
    bool more = co_await serveOne();
    if (!more) break;
    endRequest();
  }
}

asio::awaitable<void> Connection::closeDrained() {
  // Bytes of requests it will not serve, left unread at the close, would be answered with a
  // reset, which can destroy the last answer before the client has read it.
  if (buffer_.size() > 0) co_await lingeringClose();
}

asio::awaitable<bool> Connection::serveOne() {
  // Apart from the frame, which it would take out of the allocator's fast per-thread cache.
  auto exchange = std::make_unique<Exchange>();
  RequestParser& parser = exchange->parser;
  // The head: usually the whole of it came with the first read.
  std::expected<Head, RequestError> read = parseHead(parser);
  if (read && *read == Head::kNeedMore) read = co_await readHead(parser);
  if (read && *read == Head::kComplete) read = acceptHead(*exchange);
  if (!read) {
    co_await reject(read.error());
    co_return false;
  }
  if (*read == Head::kAbandoned) co_return false;

  BodyReader body(*this, parser);
  Writer writer(*this, *exchange, body);
  Request request(exchange->head, body);
  std::exception_ptr failure;
  try {
    co_await handler_.Serve(writer, request);
  } catch (...) {
    // Only this connection is given up.
    failure = std::current_exception();
  }
  if (failure) {
    ReportHandlerFailure(exchange->head, failure);
    co_return false;
  }

  auto finished = writer.Finish();
  if (finished && writer.Unsent()) {
    auto rest = co_await writer.SendRest();
    finished = std::move(rest);
  }
  if (!finished) co_return false;

  switch (afterAnswer(writer, parser)) {
    case Next::kRequest:
      co_return true;
    case Next::kClose:
      co_return false;
    case Next::kLingeringClose:
      co_await lingeringClose();
      co_return false;
    case Next::kDropBody:
      break;
  }
  bool dropped = co_await discardBody(parser, BodyReader::kMaxDiscard);
  if (!dropped) co_await lingeringClose();
  co_return dropped;
}

std::expected<Connection::Head, RequestError> Connection::acceptHead(Exchange& exchange) {
  // The end of the head and the parts of its target are charged too.
  if (!headCharge_.Cover(headMemory(exchange.parser))) {
    return std::unexpected(RequestError::kHeadBudgetSpent);
  }
  writeDeadline_ = Clock::now() + settings_.writeTimeout;
  RequestHead& head = exchange.head;
  if (!ParseTargetInto(head.url, head.method, head.target)) {
    return std::unexpected(RequestError::kBadRequest);
  }
  return Head::kComplete;
}

Connection::Next Connection::afterAnswer(const Writer& writer, const RequestParser& parser) const {
  // A client whose body was not read to its end, or who sent more after this request, may still
  // be sending: bytes unread at the close would be answered with a reset, which can destroy the
  // response before the client has read it.
  if (writer.MustClose()) {
    return !parser.BodyDone() || buffer_.size() > 0 ? Next::kLingeringClose : Next::kClose;
  }
  return parser.BodyDone() ? Next::kRequest : Next::kDropBody;
}

platform::Error TimeoutError() {
  return platform::Error("i/o timeout", platform::ErrorKind::kTimeout);
}

namespace {

// The text of the exception `failure`, which keeps it alive.
const char* describe(const std::exception_ptr& failure) noexcept {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

void ReportFailure(const std::string& what, const std::exception_ptr& failure) {
  platform::linelog::Stderr().Print(what + ": " + describe(failure));
}

void ReportHandlerFailure(const RequestHead& head, const std::exception_ptr& failure) noexcept {
  // Memory that ran out fails the requests of many connections at once.
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return ReportResourceFailure("http: panic serving", failure);
  } catch (...) {
  }
  try {
    ReportFailure("http: panic serving " + head.method + " " + head.target, failure);
  } catch (...) {
    ReportResourceFailure("http: panic serving", failure);
  }
}

void ReportResourceFailure(std::string_view what, const std::exception_ptr& failure) noexcept {
  static std::atomic<int64_t> lastSecond = std::numeric_limits<int64_t>::min();
  static std::atomic<uint64_t> leftOut = 0;
  int64_t second = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count();
  int64_t last = lastSecond.load();
  if (second == last || !lastSecond.compare_exchange_strong(last, second)) {
    leftOut.fetch_add(1);
    return;
  }
  // Made without the heap, which may have no memory left for it.
  char text[platform::linelog::LineLogger::kStackTextSize];
  uint64_t more = leftOut.exchange(0);
  int size = more == 0 ? std::snprintf(text, sizeof text, "%.*s: %s", static_cast<int>(what.size()),
                                       what.data(), describe(failure))
                       : std::snprintf(text, sizeof text, "%.*s: %s (%llu more since the last)",
                                       static_cast<int>(what.size()), what.data(),
                                       describe(failure), static_cast<unsigned long long>(more));
  if (size < 0) return;
  platform::linelog::Stderr().PrintFromStack(
      std::string_view(text, std::min<size_t>(static_cast<size_t>(size), sizeof text - 1)));
}

}  // namespace platform::http::detail
