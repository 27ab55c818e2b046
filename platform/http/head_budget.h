#pragma once

#include <atomic>
#include <cstddef>

namespace platform::http::detail {

// The memory that all the connections of a server together may hold for request heads beyond
// a small first piece each, so that clients sending large heads slowly cannot take the
// machine's memory. A connection's head is charged as it grows, in steps, and the charge is
// given back once the head's memory is freed. The budget is shared by every I/O thread: taking
// and giving back are single atomic operations; a head within its first piece never touches
// the shared counter.
class HeadBudget {
 public:
  // What a head may hold without a charge: a usual request head fits in it many times over.
  static constexpr size_t kFreeBytes = 16 * 1024;
  // Charges grow by at least this much at a time.
  static constexpr size_t kStep = 64 * 1024;

  // A budget of `limit` bytes.
  explicit HeadBudget(size_t limit) : limit_(limit) {}
  HeadBudget(const HeadBudget&) = delete;
  HeadBudget& operator=(const HeadBudget&) = delete;

  // The bytes charged now, by all connections together.
  size_t Used() const { return used_.load(std::memory_order_relaxed); }

  // One connection's share of the budget; what it holds is given back when it is released or
  // destroyed. Used by one thread at a time; the budget must outlive it.
  class Charge {
   public:
    explicit Charge(HeadBudget& budget) : budget_(budget) {}
    ~Charge() { Release(); }
    Charge(const Charge&) = delete;
    Charge& operator=(const Charge&) = delete;

    // Makes the charge cover a head that holds `bytes`: what lies beyond kFreeBytes, taken in
    // steps of kStep. True when it does; false when the budget has not that much left, and the
    // charge is then as it was.
    [[nodiscard]] bool Cover(size_t bytes) {
      return bytes <= kFreeBytes + charged_ || grow(bytes - kFreeBytes);
    }
    // Gives back all that is charged, once the memory it stood for is freed. Large heads leave
    // freed blocks that the allocator keeps: releases of them return those to the system from
    // time to time.
    void Release();
    size_t Bytes() const { return charged_; }

   private:
    bool grow(size_t bytes);

    HeadBudget& budget_;
    size_t charged_ = 0;
  };

 private:
  const size_t limit_;
  std::atomic<size_t> used_ = 0;
  // Bytes given back since the allocator last returned its free memory to the system.
  std::atomic<size_t> givenBack_ = 0;
};

}  // namespace platform::http::detail
