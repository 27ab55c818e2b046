#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/intrusive/list_hook.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <string>

#include "platform/http/clock.h"
#include "platform/http/handler.h"
#include "platform/http/head_budget.h"
#include "platform/http/parser.h"
#include "platform/http/request_error.h"
#include "platform/http/settings.h"

namespace platform::http::detail {

using Executor = boost::asio::io_context::executor_type;
using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, Executor>;

class ConnectionSet;
struct Exchange;
class Writer;

// The hook by which a connection is listed on its I/O thread; it takes the connection off its
// list when the connection is destroyed.
using ConnectionHook =
    boost::intrusive::list_member_hook<boost::intrusive::link_mode<boost::intrusive::auto_unlink>>;

// The error of an operation whose deadline passed.
platform::Error TimeoutError();

// Writes `what`, ": " and the text of `failure` to standard error in the line format.
void ReportFailure(const std::string& what, const std::exception_ptr& failure);
// Reports the exception `failure` that a handler threw while it served `head`: as ReportFailure
// does, or as ReportResourceFailure does when memory ran out. Never throws.
void ReportHandlerFailure(const RequestHead& head, const std::exception_ptr& failure) noexcept;
// Reports as ReportFailure does, at most once a second over the whole process (memory or
// descriptors that run out fail many connections at once), with the count of reports left out
// since the last one. Never throws: with no memory for the report, the report is left out.
void ReportResourceFailure(std::string_view what, const std::exception_ptr& failure) noexcept;

// One client connection: reads its requests one after another, hands each to the handler with
// a BodyReader and a Writer, and keeps the connection alive while the client wants it and the
// deadlines allow. Everything runs on the thread of the socket's io_context. Kept alive by the
// task that serves it (and by a pending deadline wait); ends by closing the socket. Counted in
// `connections` from construction to destruction, and listed there while it is served.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // `budget` and `connections`, the server's, must outlive the connection; `thread` is the index
  // of the I/O thread whose io_context the socket belongs to.
  Connection(Socket socket, const Handler& handler, const ServerSettings& settings,
             HeadBudget& budget, ConnectionSet& connections, size_t thread);
  ~Connection();

  // Serves the connection until it ends, then closes it. Never throws.
  static boost::asio::awaitable<void> Serve(std::shared_ptr<Connection> self);

  // The server drains: a connection that waits for a request to begin ends at once; a request
  // already begun is answered with the end of the connection announced, and the connection
  // ends after it. On the connection's thread.
  void Drain();
  bool Draining() const { return draining_; }

  // For the body reader and the response writer of the current request:
  // The bytes read and not parsed yet.
  std::string_view Unparsed() const {
    return {static_cast<const char*>(buffer_.data().data()), buffer_.size()};
  }
  // Drops the first `count` bytes of Unparsed, which the parser has taken.
  void Consume(size_t count) { buffer_.consume(count); }
  // Reads more of the request into the read buffer under the read deadline; false on end of
  // data, error or deadline.
  boost::asio::awaitable<bool> ReadRequestBytes();
  bool ReadDeadlinePassed() const { return Clock::now() >= readDeadline_; }
  // Sends at once what the socket takes of `a` then `b`: the count of bytes sent. Fails when
  // the write deadline has passed or the connection failed.
  [[nodiscard]] std::expected<size_t, platform::Error> SendNow(std::string_view a,
                                                               std::string_view b);
  // Writes `a` then `b` under the write deadline, waiting while the socket is full.
  [[nodiscard]] boost::asio::awaitable<std::expected<void, platform::Error>> Write(
      std::string_view a, std::string_view b = {});

 private:
  friend class ConnectionSet;
  using Clock = CoarseSteadyClock;
  // kIdle is the wait for the first bytes of a request, under the idle deadline (for the first
  // request, its read deadline).
  enum class Waiting { kNothing, kIdle, kRead, kWrite };
  // How far the read of a head has come: all of it; not all of it yet; or the connection ends
  // without an answer (the client left, or the read deadline passed).
  enum class Head { kComplete, kNeedMore, kAbandoned };

  // What the connection does after an answer: read the next request, close, close after a
  // while of reading what the client still sends, or drop the rest of the request's body first.
  enum class Next { kRequest, kClose, kLingeringClose, kDropBody };
  struct IdleWait;

  // The loop of Serve: wait for a request, serve it, then go on or close; `self` keeps the
  // connection alive while it runs.
  boost::asio::awaitable<void> run(std::shared_ptr<Connection> self);
  // Reads and answers one request; true when the connection may carry another.
  boost::asio::awaitable<bool> serveOne();
  // The operation that reads a request's first bytes into the read buffer, looking for them on
  // `looks` turns before it waits under the idle deadline (detail/request_start.h); completes
  // with (error, bytes read).
  auto readRequestStart(int looks);
  // Ends a connection that drains, before its next request.
  boost::asio::awaitable<void> closeDrained();
  // Starts the deadlines of the first request, from the accept.
  void startFirstRequest();
  // After an answer on a connection that goes on: with nothing of the next request read yet,
  // the read buffer shrinks, the head budget's share goes back, and the idle deadline starts.
  void endRequest();
  // The head has come whole: charges it to the head budget, starts the write deadline and
  // parses the target. kComplete, or why the request is refused.
  std::expected<Head, RequestError> acceptHead(Exchange& exchange);
  Next afterAnswer(const Writer& writer, const RequestParser& parser) const;
  // Parses what the read buffer holds of the request header, of which the parser has been
  // handed the first `handed` bytes already: kComplete or kNeedMore, or why the request is
  // refused.
  std::expected<Head, RequestError> parseHead(RequestParser& parser, size_t handed = 0);
  // Reads the rest of the request header: kComplete or kAbandoned, or why the request is
  // refused.
  boost::asio::awaitable<std::expected<Head, RequestError>> readHead(RequestParser& parser);
  // Reads more bytes into the read buffer under the deadline of `kind`, with room for at least
  // kReadSize; false on end of data, error or deadline.
  boost::asio::awaitable<bool> readMore(Waiting kind);
  // Answers a refused request with the status of `error`, then closes.
  boost::asio::awaitable<void> reject(RequestError error);
  // Reads and drops what the handler left of the body, at most `limit` bytes; true when the
  // body ended within that.
  boost::asio::awaitable<bool> discardBody(RequestParser& parser, uint64_t limit);
  // Closes the sending side and drops what the client still sends, for a short while, so that
  // the kernel does not answer unread bytes with a reset that destroys our last response.
  boost::asio::awaitable<void> lingeringClose();
  // Marks the start of a wait of `kind`; false when its deadline has passed already.
  bool begin(Waiting kind);
  void end() { waiting_ = Waiting::kNothing; }
  Clock::time_point deadlineOf(Waiting kind) const;
  void arm(Clock::time_point deadline);
  void onTimer(uint64_t generation);
  // Brings the read buffer, empty between requests, back to its small idle size.
  void shrinkIdleBuffer();
  // An upper bound of the memory the current head holds, its read buffer grown by the next read
  // included.
  size_t headMemory(const RequestParser& parser) const;

  Socket socket_;
  const Handler& handler_;
  const ServerSettings& settings_;
  ConnectionSet& connections_;
  const size_t thread_;
  ConnectionHook hook_;
  bool draining_ = false;

  // One timer watches the deadline of whatever the connection waits for. It is set lazily: a
  // later deadline leaves it where it is, and when it fires it checks the current wait and sets
  // itself again if that wait's deadline is still ahead.
  boost::asio::basic_waitable_timer<Clock, boost::asio::wait_traits<Clock>, Executor> timer_;
  Clock::time_point armedAt_ = Clock::time_point::max();
  uint64_t generation_ = 0;
  Waiting waiting_ = Waiting::kNothing;
  Clock::time_point idleDeadline_{};
  Clock::time_point readDeadline_{};
  Clock::time_point writeDeadline_{};

  // The head budget's share that the read buffer and the current head hold. (Given back after
  // the buffer is freed.)
  HeadBudget::Charge headCharge_;
  // Bytes read and not parsed yet. Between requests it keeps a small capacity, so that the
  // wait for the next request is a read (which the reactor starts without a system call).
  boost::beast::flat_buffer buffer_;
};

}  // namespace platform::http::detail
