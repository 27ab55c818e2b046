#pragma once

// A fast path: the freed exchanges a thread keeps, as many as its requests usually have in
// progress at once, a few kilobytes in all. Measured: 26,017 instructions per keep-alive
// GET /api/users through the in-memory connection of fuzz/http_exchange with it, 26,379 without
// (callgrind, Release). Included where exchanges are made, so that both calls are inlined there.

#include <array>
#include <cstddef>
#include <new>

#include "platform/http/exchange.h"

namespace platform::http::detail {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitized = true;
#else
inline constexpr bool kAddressSanitized = false;
#endif

// Trivially destructible, so that its first use on a thread registers no destructor, which
// needs memory that may be short by then: the blocks it keeps go with the thread's end (the
// I/O threads end with the process).
class ExchangeCache {
 public:

  void* Take() { return count_ > 0 ? blocks_[--count_] : nullptr; }
  // False when the block must go back to the allocator: the cache is full, or the address
  // sanitizer watches the program (a block kept here would hide a use after its free).
  bool Keep(void* block) {
    if (kAddressSanitized || count_ == blocks_.size()) return false;
    blocks_[count_++] = block;
    return true;
  }

 private:
  std::array<void*, 8> blocks_{};
  size_t count_ = 0;
};

inline thread_local ExchangeCache exchangeCache;

inline void* Exchange::operator new(size_t size) {
  if (void* block = exchangeCache.Take()) return block;
  return ::operator new(size);
}

inline void Exchange::operator delete(void* block, size_t) noexcept {
  if (!exchangeCache.Keep(block)) ::operator delete(block);
}

}  // namespace platform::http::detail
