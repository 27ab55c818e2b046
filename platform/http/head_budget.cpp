// The server-wide budget of memory for request heads, charged and given back by connections.
#include "platform/http/head_budget.h"

#include <malloc.h>

namespace platform::http::detail {
namespace {

// Returning free memory walks every arena of the allocator under its lock: done once this many
// charged bytes have been given back, or the last charge, it costs little and leaves little
// behind.
constexpr size_t kReturnEvery = 4 * 1024 * 1024;

}  // namespace

bool HeadBudget::Charge::grow(size_t bytes) {
  size_t more = (bytes - charged_ + kStep - 1) / kStep * kStep;
  size_t used = budget_.used_.load(std::memory_order_relaxed);
  do {
    if (used + more > budget_.limit_) return false;
  } while (!budget_.used_.compare_exchange_weak(used, used + more, std::memory_order_relaxed));
  charged_ += more;
  return true;
}

void HeadBudget::Charge::Release() {
  if (charged_ == 0) return;
  bool last = budget_.used_.fetch_sub(charged_, std::memory_order_relaxed) == charged_;
  size_t givenBack = budget_.givenBack_.fetch_add(charged_, std::memory_order_relaxed) + charged_;
  charged_ = 0;
  // The many small blocks of a large header map are freed in the middle of the allocator's
  // arenas, where it keeps them: only a trim gives their pages back. (After the flood of
  // reliability_head_flood_test, from 4.1 MiB before it, 7 MiB stay resident with the trim and
  // 25 MiB without. Fixing glibc's mmap threshold as well, so that large blocks go back as they
  // are freed, gave back 0.8 MiB more: not worth making every later large block cost a mapping.)
  if ((last || givenBack >= kReturnEvery) &&
      budget_.givenBack_.exchange(0, std::memory_order_relaxed) > 0) {
    malloc_trim(0);
  }
}

}  // namespace platform::http::detail
