// The request log: times the wrapped handler, counts what it read and wrote, and writes the
// request's one log line.
#include "server/requestlog/requestlog.h"

#include <array>

namespace requestlog {
namespace {

namespace http = platform::http;

constexpr std::string_view kTrimmed = " \t\r\n";

bool trimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value as a header line carries it: CR and LF become spaces, which the trim then takes off
// the ends; inside the value they keep their count, so the trimmed view has the size to count.
std::string_view lineValue(std::string_view value) {
  // Most values have nothing to trim.
  if (value.empty() || (!trimmed(value.front()) && !trimmed(value.back()))) return value;
  size_t first = value.find_first_not_of(kTrimmed);
  if (first == std::string_view::npos) return {};
  size_t last = value.find_last_not_of(kTrimmed);
  return value.substr(first, last - first + 1);
}

// What the header lines of `field` add to a header block.
int64_t fieldSize(const http::Header::Field& field) {
  writeCounter counter;
  for (const std::string& value : field.values) {
    (void)counter.Write(field.name);
    (void)counter.Write(": ");
    (void)counter.Write(lineValue(value));
    (void)counter.Write("\r\n");
  }
  return counter.n;
}

// The header facts of the request: its header block's size, and copies of the two fields the
// line carries (the wrapped handler may change the map), found in one pass. The map's names are
// canonical, so they compare as they are.
void readRequestHeader(const http::Header& h, logEntry& entry) {
  int64_t size = 2;
  for (const auto& field : h) {
    size += fieldSize(field);
    if (field.values.empty()) continue;
    if (field.name == "User-Agent") entry.UserAgent = field.values.front();
    if (field.name == "Referer") entry.Referer = field.values.front();
  }
  entry.RequestHeaderSize = size;
}

// Reads `body` up to its end or its first failure. (A coroutine of its own, so that the request's
// frame holds no scratch room for the rare body left unread.)
boost::asio::awaitable<void> drain(readCounterCloser& body) {
  std::array<char, 512> scratch;
  for (;;) {
    auto n = co_await body.Read(scratch);
    if (!n) break;
  }
}

}  // namespace

std::unique_ptr<Handler> NewHandler(std::unique_ptr<http::Handler> h, logger::Logger l) {
  return std::make_unique<Handler>(std::move(h), std::move(l));
}

int64_t headerSize(const http::Header& h) {
  int64_t size = 2;
  for (const auto& field : h) size += fieldSize(field);
  return size;
}

void writeLine(const logger::Logger& log, const logEntry& entry) {
  static constexpr logger::Key kReceivedTime("received_time"), kMethod("method"), kURL("url"),
      kHeaderSize("header_size"), kBodySize("body_size"), kAgent("agent"), kReferer("referer"),
      kProto("proto"), kStatus("status"), kRespHeaderSize("resp_header_size"),
      kRespBodySize("resp_body_size"), kLatency("latency");
  logger::LogEvent event = log.Info();
  if (!event) return;
  event.AddTime(kReceivedTime, entry.ReceivedTime)
      .AddString(kMethod, entry.RequestMethod)
      .AddString(kURL, entry.RequestURL)
      .AddInt(kHeaderSize, entry.RequestHeaderSize)
      .AddInt(kBodySize, entry.RequestBodySize)
      .AddString(kAgent, entry.UserAgent)
      .AddString(kReferer, entry.Referer)
      .AddString(kProto, entry.Proto)
      .AddInt(kStatus, entry.Status)
      .AddInt(kRespHeaderSize, entry.ResponseHeaderSize)
      .AddInt(kRespBodySize, entry.ResponseBodySize)
      .AddDuration(kLatency, entry.Latency);
  event.Emit("");
}

boost::asio::awaitable<std::expected<size_t, platform::Error>> readCounterCloser::Read(
    std::span<char> buffer) {
  if (err) co_return std::unexpected(*err);
  auto result = co_await r.Read(buffer);
  if (!result) {
    err = result.error();
    co_return result;
  }
  n += static_cast<int64_t>(*result);
  co_return result;
}

std::expected<void, platform::Error> readCounterCloser::Close() {
  err = platform::Error("read from closed reader", platform::ErrorKind::kClosed);
  return r.Close();
}

bool readCounterCloser::Ended() const {
  return err ? err->Is(platform::ErrorKind::kEndOfStream) : r.Ended();
}

void responseStats::WriteHeader(int status) {
  if (code != 0) return;
  hsize = headerSize(w.Header());
  w.WriteHeader(status);
  code = status;
}

boost::asio::awaitable<std::expected<size_t, platform::Error>> responseStats::Write(
    std::span<const char> bytes) {
  if (code == 0) WriteHeader(200);
  auto written = co_await w.Write(bytes);
  if (written) (void)wc.Write(std::string_view(bytes.data(), *written));
  co_return written;
}

std::pair<int64_t, int64_t> responseStats::size() const {
  if (code != 0) return {hsize, wc.n};
  return {headerSize(w.Header()), 0};
}

boost::asio::awaitable<void> Handler::Serve(http::ResponseWriter& w, http::Request& r) const {
  logEntry entry;
  entry.ReceivedTime = std::chrono::system_clock::now();
  auto start = std::chrono::steady_clock::now();
  entry.RequestMethod = r.Method();
  entry.RequestURL = r.URLString();
  readRequestHeader(r.Header(), entry);
  entry.Proto = r.Proto();

  readCounterCloser body(r.Body());
  http::Request counted = r.WithBody(body);
  responseStats stats(w);
  co_await handler->Serve(stats, counted);
  entry.Latency = std::chrono::steady_clock::now() - start;

  // Bytes the handler left unread are read, counted and dropped here, up to the end of the body
  // or the first failure: the outcome does not matter.
  if (!body.err && !body.Ended()) co_await drain(body);
  entry.RequestBodySize = body.n;
  entry.Status = stats.code == 0 ? 200 : stats.code;
  std::tie(entry.ResponseHeaderSize, entry.ResponseBodySize) = stats.size();
  writeLine(logger, entry);
}

}  // namespace requestlog
