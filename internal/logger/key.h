#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace logger {

// A member key fixed when the program is compiled, held already encoded with its separator
// (`,"key":`), so that adding a member under it copies a fixed block of bytes instead of
// escaping the key. Only a plain key (printable ASCII without quote or backslash) of up to
// kMaxSize bytes can be made; any other fails to compile. A member added under a Key is written
// exactly as one added under the same text.
class Key {
 public:
  // The bytes Write may store at its position, whatever the key's size.
  static constexpr size_t kRoom = 32;
  static constexpr size_t kMaxSize = kRoom - 4;

  explicit consteval Key(std::string_view text) : size_(static_cast<uint8_t>(text.size() + 4)) {
    if (text.size() > kMaxSize) throw std::invalid_argument("logger::Key: key too long");
    for (char c : text) {
      if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
        throw std::invalid_argument("logger::Key: key needs escaping");
      }
    }
    encoded_[0] = ',';
    encoded_[1] = '"';
    for (size_t i = 0; i < text.size(); ++i) encoded_[2 + i] = text[i];
    encoded_[2 + text.size()] = '"';
    encoded_[3 + text.size()] = ':';
  }

  // The key itself.
  std::string_view Text() const { return {encoded_ + 2, size_ - 4u}; }

  // Writes the separator (a comma, left out unless `comma`), the quoted key and the colon at
  // `out`, which has room for kRoom bytes; returns the end of what belongs to the member.
  [[gnu::always_inline]] char* Write(char* out, bool comma) const {
    // The comma is stored either way and kept only when wanted: no branch.
    *out = ',';
    std::memcpy(out + comma, encoded_ + 1, kRoom - 1);
    return out + comma + (size_ - 1u);
  }

 private:
  char encoded_[kRoom] = {};
  uint8_t size_;  // of the encoded form, comma included
};

}  // namespace logger
