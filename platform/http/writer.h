#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/http/body_reader.h"
#include "platform/http/exchange.h"
#include "platform/http/header.h"
#include "platform/http/response.h"

namespace platform::http::detail {

class Connection;

// The response writer of a connection's current request. The status line and the fields
// are formatted when the status is written; a small body is held back so that the whole
// response goes out in one write with its Content-Length, a larger one is sent chunked (or, to
// an HTTP/1.0 client, up to the end of the connection).
class Writer final : public ResponseWriter {
 public:
  static constexpr size_t kHoldBackLimit = 4096;

  // `requestBody`, the body of the request answered, tells whether the connection can go on.
  // All three must outlive the writer.
  Writer(Connection& c, Exchange& exchange, const BodyReader& requestBody);

  platform::http::Header& Header() override { return header_; }
  void WriteHeader(int status) override;
  [[nodiscard]] boost::asio::awaitable<std::expected<size_t, platform::Error>> Write(
      std::span<const char> bytes) override;

  // Sends what is left of the response, as far as the socket takes it at once; fails when the
  // connection failed or its write deadline passed. The head and body are formatted at once.
  // What the socket did not take (Unsent) must then be sent with SendRest, so that the usual
  // response costs no coroutine of its own.
  [[nodiscard]] std::expected<void, platform::Error> Finish();
  bool Unsent() const { return !unsentA_.empty() || !unsentB_.empty(); }
  // Sends what Finish left; fails when the response could not be sent whole. Awaited while the
  // exchange lives.
  [[nodiscard]] boost::asio::awaitable<std::expected<void, platform::Error>> SendRest();
  // After Finish: the connection must end after this response.
  bool MustClose() const { return !keepAlive_; }

 private:
  void formatHead(int status);
  void addFraming(std::string_view extra);
  // Sends at once what the socket takes of `a` then `b`, and keeps the rest for SendRest.
  [[nodiscard]] std::expected<void, platform::Error> send(std::string_view a, std::string_view b);
  // Sends the head and what was held back of the body, and turns to streaming the rest.
  [[nodiscard]] boost::asio::awaitable<std::expected<void, platform::Error>> startStreaming();

  Connection& c_;
  const BodyReader& requestBody_;
  HeadText& head_;     // the exchange's response head
  std::string& body_;  // the exchange's held-back body
  platform::http::Header header_;
  bool keepAlive_;
  const bool isHead_;
  const bool http10_;
  int status_ = 0;
  bool bodyAllowed_ = true;
  bool streaming_ = false;
  bool chunked_ = false;
  uint64_t droppedBytes_ = 0;  // body bytes of a HEAD answer, counted for its Content-Length
  std::optional<platform::Error> failure_;
  // What Finish could not send at once.
  std::string_view unsentA_;
  std::string_view unsentB_;
};

}  // namespace platform::http::detail
