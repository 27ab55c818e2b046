#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <span>

#include "platform/error/error.h"

namespace platform::http {

// A request body as a stream that its reader pulls from on demand. A Read with a non-empty
// buffer suspends until it can return at least one byte, or returns an error; the end of the
// data is an error of kind kEndOfStream, and so is every later Read. A Read with an empty buffer
// returns 0. After Close every Read fails. Used by one task at a time.
class Body {
 public:
  virtual ~Body() = default;
  [[nodiscard]] virtual boost::asio::awaitable<std::expected<size_t, platform::Error>> Read(
      std::span<char> buffer) = 0;
  [[nodiscard]] virtual std::expected<void, platform::Error> Close() = 0;
  // True when the data is known to have ended: a Read would report the end at once, so a
  // reader that only drains may skip it. False when that is not known.
  virtual bool Ended() const { return false; }
};

// The error a body returns once its data has ended.
platform::Error EndOfStream();

}  // namespace platform::http
