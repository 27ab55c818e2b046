#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <span>

#include "platform/error/error.h"
#include "platform/http/header.h"

namespace platform::http {

// The response side of one exchange, owned by the server and lent to the handler.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  // The response header map. Changes made after the status is written are not sent.
  virtual platform::http::Header& Header() = 0;
  // Sends the status with the header map as it is now. Only the first status counts; later ones
  // are ignored. A code outside 200..999 is a fault of the handler: it throws
  // std::invalid_argument.
  virtual void WriteHeader(int status) = 0;
  // Writes body bytes, first writing status 200 when no status was written. Returns the count
  // accepted (all of them, or an error once the connection failed or its write deadline passed).
  // For HEAD requests and for statuses without a body the bytes are counted and dropped.
  [[nodiscard]] virtual boost::asio::awaitable<std::expected<size_t, platform::Error>> Write(
      std::span<const char> bytes) = 0;
};

}  // namespace platform::http
