#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "platform/error/error.h"
#include "platform/http/body.h"
#include "platform/http/parser.h"

namespace platform::http::detail {

class Connection;

// The body of a connection's current request, decoded by its parser from the bytes the
// connection has read and reads on demand. Sends "100 Continue" before its first read when the
// client waits for it.
class BodyReader final : public Body {
 public:
  // A body left unread up to this size is dropped so that the connection stays usable.
  static constexpr uint64_t kMaxDiscard = 256 * 1024;

  // `c` and `parser` must outlive the reader.
  BodyReader(Connection& c, RequestParser& parser) : c_(c), parser_(parser) {}

  [[nodiscard]] boost::asio::awaitable<std::expected<size_t, platform::Error>> Read(
      std::span<char> buffer) override;
  [[nodiscard]] std::expected<void, platform::Error> Close() override;
  bool Ended() const override { return !closed_ && parser_.BodyDone(); }

  // The body could not be read to its end (bad framing, a lost connection): the connection
  // cannot carry another request.
  bool Broken() const { return broken_; }
  // Once the handler is done with the body: true when the connection cannot carry another
  // request whatever the client asked, because the body broke or what is left of it will not be
  // dropped (a client that waits for "100 Continue" would never send it; more than kMaxDiscard
  // bytes are left).
  bool EndsConnection() const {
    if (broken_) return true;
    if (parser_.BodyDone()) return false;
    if (parser_.ExpectsContinue() && !sentContinue_) return true;
    return parser_.MinBodyLeft() > kMaxDiscard;
  }

 private:
  Connection& c_;
  RequestParser& parser_;
  bool closed_ = false;
  bool broken_ = false;
  bool sentContinue_ = false;
};

}  // namespace platform::http::detail
