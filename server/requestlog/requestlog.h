#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/logger/logger.h"
#include "platform/http/handler.h"

namespace requestlog {

// The request log: stands in front of one handler, counts the bytes of the request body and
// of the response, records the status and the time taken, and writes one info line per
// request through the Logger. Made at start-up; one Handler serves every request of its route,
// many at once.
class Handler final : public platform::http::Handler {
 public:
  Handler(std::unique_ptr<platform::http::Handler> handler, logger::Logger logger)
      : handler(std::move(handler)), logger(std::move(logger)) {}

  // Serves through the wrapped handler, drains what it left of the body, then logs. When the
  // wrapped handler throws, nothing is logged and the exception passes on.
  boost::asio::awaitable<void> Serve(platform::http::ResponseWriter& w,
                                     platform::http::Request& r) const override;

 private:
  const std::unique_ptr<platform::http::Handler> handler;
  const logger::Logger logger;
};

std::unique_ptr<Handler> NewHandler(std::unique_ptr<platform::http::Handler> h, logger::Logger l);

// The parts of the request log, open for their tests.

// A byte sink that only counts: every write is taken whole, without error.
class writeCounter {
 public:
  std::expected<size_t, platform::Error> Write(std::string_view bytes) {
    n += static_cast<int64_t>(bytes.size());
    return bytes.size();
  }
  int64_t n = 0;
};

// The size of `h` written as an HTTP/1.1 header block, its closing empty line included: one
// "Name: value\r\n" line per value, each value with CR and LF as spaces and without leading or
// trailing spaces and tabs. An empty map gives 2.
int64_t headerSize(const platform::http::Header& h);

// The counting body the wrapped handler reads in place of the request's own. Once a read has
// returned an error (the end of the data included) or the body was closed, every read returns
// that error without touching `r`.
class readCounterCloser final : public platform::http::Body {
 public:
  explicit readCounterCloser(platform::http::Body& r) : r(r) {}

  [[nodiscard]] boost::asio::awaitable<std::expected<size_t, platform::Error>> Read(
      std::span<char> buffer) override;
  // Records "read from closed reader", then closes `r` and returns its result.
  [[nodiscard]] std::expected<void, platform::Error> Close() override;
  bool Ended() const override;

  platform::http::Body& r;
  int64_t n = 0;
  std::optional<platform::Error> err;
};

// The response writer the wrapped handler writes to: passes the first status and every body
// write on to `w`, keeping the status, the header size at the moment of the status, and the
// count of body bytes that `w` accepted. Offers the three writer operations and nothing more.
class responseStats final : public platform::http::ResponseWriter {
 public:
  explicit responseStats(platform::http::ResponseWriter& w) : w(w) {}

  platform::http::Header& Header() override { return w.Header(); }
  // Only the first status is recorded and passed on.
  void WriteHeader(int status) override;
  [[nodiscard]] boost::asio::awaitable<std::expected<size_t, platform::Error>> Write(
      std::span<const char> bytes) override;

  // (header size, body size): as recorded once a status was written; before that, the size of
  // the header map as it is now, and 0.
  std::pair<int64_t, int64_t> size() const;

  platform::http::ResponseWriter& w;
  int64_t hsize = 0;
  writeCounter wc;
  int code = 0;
};

// The facts of one request, written as one log line. The method and the protocol view the
// request line, which no handler changes and which lives as long as the exchange; the header
// fields are copies, since the wrapped handler may change the map.
struct logEntry {
  std::chrono::system_clock::time_point ReceivedTime;
  std::string_view RequestMethod;
  std::string RequestURL;
  int64_t RequestHeaderSize = 0;
  int64_t RequestBodySize = 0;
  std::string UserAgent;
  std::string Referer;
  std::string_view Proto;
  int Status = 0;
  int64_t ResponseHeaderSize = 0;
  int64_t ResponseBodySize = 0;
  std::chrono::nanoseconds Latency{0};
};

// Writes the line of one request through `log`, unless its level filter drops it.
void writeLine(const logger::Logger& log, const logEntry& entry);

}  // namespace requestlog
