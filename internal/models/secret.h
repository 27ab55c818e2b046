#pragma once

#include <sodium.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace models {

// An allocator that wipes each block with sodium_memzero before freeing it, so text that
// grows leaves no copy behind in freed memory.
template <class T>
struct WipingAllocator {
  using value_type = T;

  WipingAllocator() = default;
  template <class U>
  explicit WipingAllocator(const WipingAllocator<U>&) {}

  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) {
    sodium_memzero(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  friend bool operator==(const WipingAllocator&, const WipingAllocator&) { return true; }
};

// Text that holds a secret, such as a plain password: every buffer it has used is wiped
// before it is freed or reused (on growth, Wipe, clear, move and destruction). Not copyable,
// so that no unwiped copy can be made by accident.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text) { append(text.data(), text.size()); }
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.Wipe(); }
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { Wipe(); }

  std::string_view View() const { return text_; }
  bool empty() const { return text_.empty(); }

  // Zeroes the whole buffer, then empties the text.
  void Wipe();
  void clear() { Wipe(); }
  void append(const char* data, size_t size) { text_.append(data, size); }

 private:
  std::basic_string<char, std::char_traits<char>, WipingAllocator<char>> text_;
};

}  // namespace models
