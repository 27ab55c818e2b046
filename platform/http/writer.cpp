// Writes a response for its handler: formats the head when the status is written, holds a small
// body back so that the whole response goes out in one write, and streams a larger one.
#include "platform/http/writer.h"

#include <algorithm>
#include <boost/beast/http/status.hpp>
#include <charconv>
#include <cstring>

#include "platform/http/chars.h"
#include "platform/http/connection.h"
#include "platform/http/date.h"
#include "platform/text/digits.h"

namespace platform::http::detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

constexpr std::string_view kLastChunk = "0\r\n\r\n";
constexpr std::string_view kStatusLineStart = "HTTP/1.1 ";
// Room kept after a formatted head for the framing fields added when the body is known.
constexpr size_t kFramingRoom = 64;

void append(HeadText& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

void appendNumber(HeadText& out, uint64_t value) {
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.insert(out.end(), digits, result.ptr);
}

// The chunk header of a chunk of `size` bytes.
std::string chunkHeader(size_t size) {
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, size, 16);
  std::string header(digits, result.ptr);
  header += "\r\n";
  return header;
}

// Copies pieces of a head into room sized beforehand.
struct Cursor {
  char* at;
  void Put(std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    at += text.size();
  }
  // Field values are sent on one line whatever a handler put into them.
  void PutOneLine(std::string_view value) {
    char* start = at;
    Put(value);
    if (std::memchr(value.data(), '\r', value.size()) ||
        std::memchr(value.data(), '\n', value.size())) {
      std::replace_if(
          start, at, [](char c) { return c == '\r' || c == '\n'; }, ' ');
    }
  }
};

// The framing is the server's: what a handler set there would contradict it.
bool isFramingField(std::string_view name) {
  return name == "Content-Length" || name == "Transfer-Encoding" || name == "Connection";
}

}  // namespace

Writer::Writer(Connection& c, Exchange& exchange, const BodyReader& requestBody)
    : c_(c),
      requestBody_(requestBody),
      head_(exchange.responseHead),
      body_(exchange.responseBody),
      keepAlive_(exchange.parser.KeepAlive()),
      isHead_(exchange.head.method == "HEAD"),
      http10_(!exchange.parser.Http11()) {}

void Writer::formatHead(int status) {
  // Sized first, then copied piece by piece: a usual head takes one allocation.
  beast::http::status known = beast::http::int_to_status(status);
  bool unknown = known == beast::http::status::unknown;
  std::string_view reason = unknown ? "status code " : beast::http::obsolete_reason(known);
  char digits[3];
  text::WriteDigits<3>(digits, static_cast<unsigned>(status));
  std::string_view code(digits, sizeof digits);
  size_t size = kStatusLineStart.size() + code.size() + 1 + reason.size() + 2;
  if (unknown) size += code.size();
  bool hasDate = false;
  for (const auto& field : header_) {
    if (field.name == "Connection") {
      for (const std::string& v : field.values) {
        if (EqualsIgnoreCase(v, "close")) keepAlive_ = false;
      }
    }
    hasDate |= field.name == "Date";
    if (isFramingField(field.name)) continue;
    for (const std::string& value : field.values) size += field.name.size() + value.size() + 4;
  }
  std::string_view date = hasDate ? std::string_view() : CurrentDate();
  if (!date.empty()) size += 6 + date.size() + 2;

  head_.reserve(size + kFramingRoom);
  head_.resize(size, boost::container::default_init);
  {
    Cursor c{head_.data()};
    c.Put(http10_ ? "HTTP/1.0 " : kStatusLineStart);
    c.Put(code);
    c.Put(" ");
    c.Put(reason);
    if (unknown) c.Put(code);
    c.Put("\r\n");
    for (const auto& field : header_) {
      if (isFramingField(field.name)) continue;
      for (const std::string& value : field.values) {
        c.Put(field.name);
        c.Put(": ");
        c.PutOneLine(value);
        c.Put("\r\n");
      }
    }
    if (!date.empty()) {
      c.Put("Date: ");
      c.Put(date);
      c.Put("\r\n");
    }
  }
}

// Ends the head with the framing fields and the empty line.
void Writer::addFraming(std::string_view extra) {
  append(head_, extra);
  if (!keepAlive_ && !http10_) append(head_, "Connection: close\r\n");
  if (keepAlive_ && http10_) append(head_, "Connection: keep-alive\r\n");
  append(head_, "\r\n");
}

void Writer::WriteHeader(int status) {
  if (status_ != 0) return;
  if (status < 200 || status > 999) {
    throw std::invalid_argument("invalid response status " + std::to_string(status));
  }
  status_ = status;
  bodyAllowed_ = status != 204 && status != 304;
  formatHead(status);
}

asio::awaitable<std::expected<void, platform::Error>> Writer::startStreaming() {
  streaming_ = true;
  // (The handler may still read the body: only a broken one is known to end the connection.)
  if (requestBody_.Broken() || c_.Draining()) keepAlive_ = false;
  // An HTTP/1.0 client knows no chunks: the body ends with the connection.
  chunked_ = !http10_;
  if (chunked_) {
    addFraming("Transfer-Encoding: chunked\r\n");
  } else {
    keepAlive_ = false;
    addFraming("");
  }
  if (chunked_ && !body_.empty()) {
    append(head_, chunkHeader(body_.size()));
    body_ += "\r\n";
  }
  return c_.Write(View(head_), body_);
}

asio::awaitable<std::expected<size_t, platform::Error>> Writer::Write(std::span<const char> bytes) {
  if (status_ == 0) WriteHeader(200);
  if (failure_) co_return std::unexpected(*failure_);
  if (!bodyAllowed_) {
    co_return std::unexpected(
        platform::Error("http: request method or response status code does not allow body"));
  }
  if (isHead_) {
    droppedBytes_ += bytes.size();
    co_return bytes.size();
  }
  if (bytes.empty()) co_return 0;
  std::string_view data(bytes.data(), bytes.size());
  if (!streaming_) {
    if (body_.size() + data.size() <= kHoldBackLimit) {
      body_ += data;
      co_return data.size();
    }
    if (auto started = co_await startStreaming(); !started) {
      failure_ = started.error();
      co_return std::unexpected(*failure_);
    }
  }
  std::expected<void, platform::Error> sent;
  if (chunked_) {
    std::string header = chunkHeader(data.size());
    std::string chunk(data);
    chunk += "\r\n";
    sent = co_await c_.Write(header, chunk);
  } else {
    sent = co_await c_.Write(data);
  }
  if (!sent) {
    failure_ = sent.error();
    co_return std::unexpected(*failure_);
  }
  co_return data.size();
}

std::expected<void, platform::Error> Writer::Finish() {
  if (status_ == 0) WriteHeader(200);
  // The head announces the end of the connection whenever it is known by now.
  if (requestBody_.EndsConnection() || c_.Draining()) keepAlive_ = false;
  if (failure_) return std::unexpected(*failure_);
  if (streaming_) return chunked_ ? send(kLastChunk, {}) : std::expected<void, platform::Error>{};
  if (bodyAllowed_ && (!isHead_ || droppedBytes_ > 0)) {
    append(head_, "Content-Length: ");
    appendNumber(head_, isHead_ ? droppedBytes_ : body_.size());
    append(head_, "\r\n");
  }
  addFraming("");
  // A body that fits in the room left after the head goes out in the head's buffer: a send of
  // one buffer takes the kernel about half the time of a send of two (perf at 256 connections:
  // 140 against 290 ns a request in the system call's own functions).
  if (body_.size() <= head_.capacity() - head_.size()) {
    append(head_, body_);
    return send(View(head_), {});
  }
  return send(View(head_), body_);
}

std::expected<void, platform::Error> Writer::send(std::string_view a, std::string_view b) {
  auto sent = c_.SendNow(a, b);
  if (!sent) return std::unexpected(sent.error());
  size_t fromA = std::min(*sent, a.size());
  unsentA_ = a.substr(fromA);
  unsentB_ = b.substr(*sent - fromA);
  return {};
}

asio::awaitable<std::expected<void, platform::Error>> Writer::SendRest() {
  return c_.Write(unsentA_, unsentB_);
}

}  // namespace platform::http::detail
