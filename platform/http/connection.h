#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/container/small_vector.hpp>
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
#include "platform/http/settings.h"

namespace platform::http::detail {

using Executor = boost::asio::io_context::executor_type;
using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, Executor>;

// Writes `what`, ": " and the text of `failure` to standard error in the line format.
// The error of an operation whose deadline passed.
platform::Error TimeoutError();

void ReportFailure(const std::string& what, const std::exception_ptr& failure);

// One client connection: reads its requests one after another, hands each to the handler and
// writes the answers, keeping the connection alive while the client wants it and the deadlines
// allow. Everything runs on the thread of the socket's io_context. Kept alive by the task that
// serves it (and by a pending deadline wait); ends by closing the socket.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // `budget`, the server's head budget, must outlive the connection.
  Connection(Socket socket, const Handler& handler, const ServerSettings& settings,
             HeadBudget& budget);

  // Serves the connection until it ends, then closes it. Never throws.
  static boost::asio::awaitable<void> Serve(std::shared_ptr<Connection> self);

 private:
  using Clock = CoarseSteadyClock;
  enum class Waiting { kNothing, kIdle, kRead, kWrite };
  // A body left unread up to this size is dropped so that the connection stays usable.
  static constexpr uint64_t kMaxDiscard = 256 * 1024;
  struct Exchange;
  class BodyReader;
  class Writer;
  friend class BodyReader;
  friend class Writer;

  // The loop of Serve; `self` keeps the connection alive while it runs.
  boost::asio::awaitable<void> run(std::shared_ptr<Connection> self);
  // Reads and answers one request; true when the connection may carry another.
  boost::asio::awaitable<bool> serveOne();
  // Parses what the read buffer holds of the request header, of which the parser has been
  // handed the first `handed` bytes already: 0 once the header is complete, a status to reject
  // the request with, or kNeedMore.
  static constexpr int kNeedMore = -2;
  int parseHead(RequestParser& parser, size_t handed = 0);
  // Reads the rest of the request header. 0 on success, a status to reject the request with, or
  // -1 when the connection just ends (the client left, or the read deadline passed).
  boost::asio::awaitable<int> readHead(RequestParser& parser);
  // Reads more bytes into the read buffer under the deadline of `kind`, with room for at least
  // kReadSize; false on end of data, error or deadline.
  boost::asio::awaitable<bool> readMore(Waiting kind);
  // readMore of a request's bytes.
  boost::asio::awaitable<bool> readRequestBytes();
  bool readDeadlinePassed() const { return Clock::now() >= readDeadline_; }
  boost::asio::awaitable<void> reject(int status);
  // Reads and drops what the handler left of the body, at most `limit` bytes; true when the
  // body ended within that.
  boost::asio::awaitable<bool> discardBody(RequestParser& parser, uint64_t limit);
  // Closes the sending side and drops what the client still sends, for a short while, so that
  // the kernel does not answer unread bytes with a reset that destroys our last response.
  boost::asio::awaitable<void> lingeringClose();
  // Sends at once what the socket takes of `a` then `b`: the count of bytes sent. Fails when
  // the write deadline has passed or the connection failed.
  [[nodiscard]] std::expected<size_t, platform::Error> sendNow(std::string_view a,
                                                               std::string_view b);
  // Writes `a` then `b` under the write deadline, waiting while the socket is full.
  [[nodiscard]] boost::asio::awaitable<std::expected<void, platform::Error>> write(
      std::string_view a, std::string_view b = {});

  // Marks the start of a wait of `kind`; false when its deadline has passed already.
  bool begin(Waiting kind);
  void end() { waiting_ = Waiting::kNothing; }
  Clock::time_point deadlineOf(Waiting kind) const;
  void arm(Clock::time_point deadline);
  void onTimer(uint64_t generation);
  // The bytes read and not parsed yet.
  std::string_view unparsed() const {
    return {static_cast<const char*>(buffer_.data().data()), buffer_.size()};
  }
  // Brings the read buffer, empty between requests, back to its small idle size.
  void shrinkIdleBuffer();
  // An upper bound of the memory the current head holds, its read buffer grown by the next read
  // included.
  size_t headMemory(const RequestParser& parser) const;

  Socket socket_;
  const Handler& handler_;
  const ServerSettings& settings_;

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

// The status line and fields of a response, built by appending; a usual head takes no
// allocation of its own.
using HeadText = boost::container::small_vector<char, 512>;

inline std::string_view View(const HeadText& text) { return {text.data(), text.size()}; }

// What one request needs while it is read and answered. It lives only while the request is
// served, so an idle connection holds none of it.
struct Connection::Exchange final {
  Exchange() : parser(head) {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // An exchange is too large for the general allocator's fast per-thread cache, and one comes
  // and goes with every request: each thread keeps a few freed ones for its next requests.
  static void* operator new(size_t size);
  static void operator delete(void* block, size_t size) noexcept;

  RequestHead head;
  RequestParser parser;
  HeadText responseHead;     // status line and fields of the response
  std::string responseBody;  // body bytes held back until the handler ends or they overflow
};

}  // namespace platform::http::detail
