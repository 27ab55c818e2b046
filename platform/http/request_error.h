#pragma once

#include <cstdint>

namespace platform::http {

// Why a request is refused before any handler sees it. The connection answers it with the
// status StatusOf gives, and closes.
enum class RequestError : uint8_t {
  kBadRequest,       // the head is malformed, or its target is not a valid one
  kURITooLong,       // the request target runs over the head limit
  kHeaderTooLarge,   // the head runs over its limit otherwise
  kUnknownCoding,    // a transfer coding other than chunked, and no coding after chunked
  kBadVersion,       // a major version other than 1
  kHeadBudgetSpent,  // the head needs memory beyond what the server's head budget has left
};

// The status that answers `error`: 400, 414, 431, 501, 505 and 503, in the order above.
int StatusOf(RequestError error);

}  // namespace platform::http
