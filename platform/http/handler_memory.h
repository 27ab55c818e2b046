#pragma once

#include <cstddef>
#include <new>

namespace platform::http::detail {

// Memory for one pending asynchronous operation at a time, owned by whoever starts it: an
// operation that must not fail for want of memory (the acceptor's wait, its retry pause) takes
// its block from here instead of the heap. An operation larger than the block, or a second one
// while the block is taken, goes to the heap.
class HandlerMemory {
 public:
  HandlerMemory() = default;
  HandlerMemory(const HandlerMemory&) = delete;
  HandlerMemory& operator=(const HandlerMemory&) = delete;

  void* Allocate(size_t size) {
    if (inUse_ || size > sizeof storage_) return ::operator new(size);
    inUse_ = true;
    return storage_;
  }
  void Deallocate(void* block) {
    if (block == storage_) {
      inUse_ = false;
    } else {
      ::operator delete(block);
    }
  }

 private:
  alignas(std::max_align_t) unsigned char storage_[256];
  bool inUse_ = false;
};

// The allocator that hands a HandlerMemory's block to the operation it is bound to
// (boost::asio::bind_allocator).
template <typename T>
class HandlerAllocator {
 public:
  using value_type = T;

  explicit HandlerAllocator(HandlerMemory& memory) : memory_(&memory) {}
  template <typename U>
  HandlerAllocator(const HandlerAllocator<U>& other) noexcept : memory_(other.memory_) {}

  T* allocate(size_t n) { return static_cast<T*>(memory_->Allocate(sizeof(T) * n)); }
  void deallocate(T* block, size_t) { memory_->Deallocate(block); }

  bool operator==(const HandlerAllocator& other) const noexcept { return memory_ == other.memory_; }

 private:
  template <typename>
  friend class HandlerAllocator;
  HandlerMemory* memory_;
};

}  // namespace platform::http::detail
