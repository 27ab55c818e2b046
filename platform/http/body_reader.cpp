// Reads a request body for its handler: decodes what the connection has read, and has it read
// more while the body goes on.
#include "platform/http/body_reader.h"

#include <string>
#include <string_view>

#include "platform/http/connection.h"

namespace platform::http::detail {
namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace

boost::asio::awaitable<std::expected<size_t, platform::Error>> BodyReader::Read(
    std::span<char> buffer) {
  if (closed_) {
    co_return std::unexpected(
        platform::Error("http: invalid Read on closed Body", platform::ErrorKind::kClosed));
  }
  RequestParser& parser = parser_;
  if (parser.BodyDone()) co_return std::unexpected(EndOfStream());
  if (buffer.empty()) co_return 0;
  if (broken_) co_return std::unexpected(platform::Error("http: body read after failure"));
  if (parser.ExpectsContinue() && !sentContinue_) {
    sentContinue_ = true;
    if (auto sent = co_await c_.Write(kContinue); !sent) {
      broken_ = true;
      co_return std::unexpected(sent.error());
    }
  }
  for (;;) {
    auto progress = parser.ParseBody(c_.Unparsed(), buffer);
    c_.Consume(progress.consumed);
    // (Bytes decoded before the framing broke are handed out first; the next read fails.)
    if (progress.copied > 0) co_return progress.copied;
    if (progress.failed) {
      broken_ = true;
      co_return std::unexpected(
          platform::Error("http: malformed body: " + std::string(parser.BodyFailure())));
    }
    if (parser.BodyDone()) co_return std::unexpected(EndOfStream());
    if (!co_await c_.ReadRequestBytes()) {
      broken_ = true;
      if (c_.ReadDeadlinePassed()) co_return std::unexpected(TimeoutError());
      co_return std::unexpected(platform::Error("unexpected EOF"));
    }
  }
}

std::expected<void, platform::Error> BodyReader::Close() {
  closed_ = true;
  return {};
}

}  // namespace platform::http::detail
