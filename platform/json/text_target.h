#pragma once

#include <string_view>

namespace platform::json {

// A borrowed reference to the text a decoded JSON string goes into, or to nowhere. Any
// string-like type with clear() and append(const char*, size_t) will do, so callers choose
// how the text is stored (a secret can live in a buffer that is wiped when it grows). Cheap to
// copy; the referenced object must outlive every use.
class TextTarget {
 public:
  // A target that discards all text.
  TextTarget() = default;

  template <class String>
  explicit TextTarget(String& text)
      : object_(&text),
        clear_([](void* object) { static_cast<String*>(object)->clear(); }),
        append_([](void* object, std::string_view piece) {
          static_cast<String*>(object)->append(piece.data(), piece.size());
        }) {}

  bool Discards() const { return object_ == nullptr; }
  void Clear() const {
    if (object_ != nullptr) clear_(object_);
  }
  void Append(std::string_view piece) const {
    if (object_ != nullptr && !piece.empty()) append_(object_, piece);
  }

 private:
  void* object_ = nullptr;
  void (*clear_)(void*) = nullptr;
  void (*append_)(void*, std::string_view) = nullptr;
};

}  // namespace platform::json
