#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// JSON string encoding. The output is always valid UTF-8 and always one line: the quote, the
// backslash and the control bytes 0x00-0x1F and 0x7F are escaped (\b \f \n \r \t, else \u00XX
// in lowercase hex); other ASCII, "/" "<" ">" "&" included, and well-formed UTF-8 (RFC 3629)
// pass unchanged; each byte from 0x80 up that does not begin a well-formed sequence becomes
// \ufffd.
namespace platform::json {

namespace internal {

// Whether any of the 8 bytes of `word` may need escaping: below 0x20, a quote, a backslash,
// or 0x7F and up. False positives are allowed; the caller then looks byte by byte.
inline bool MayNeedCare(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighBits = 0x8080808080808080;
  auto hasZeroByte = [](uint64_t v) { return (v - kOnes) & ~v & kHighBits; };
  uint64_t below0x20 = (word - kOnes * 0x20) & ~word & kHighBits;
  uint64_t from0x7F = ((word + kOnes) | word) & kHighBits;
  return (below0x20 | from0x7F | hasZeroByte(word ^ (kOnes * '"')) |
          hasZeroByte(word ^ (kOnes * '\\'))) != 0;
}

}  // namespace internal

// Whether `text` is written unchanged between the quotes: printable ASCII only, without quote
// and backslash.
inline bool IsPlain(std::string_view text) {
  const char* p = text.data();
  size_t n = text.size();
  uint64_t word;
  if (n >= 8) {
    for (size_t i = 0; i + 8 <= n; i += 8) {
      std::memcpy(&word, p + i, 8);
      if (internal::MayNeedCare(word)) return false;
    }
    // The last eight bytes, overlapping what was checked already.
    std::memcpy(&word, p + n - 8, 8);
    return !internal::MayNeedCare(word);
  }
  if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    word = head | uint64_t{tail} << 32;
  } else {
    // Up to three bytes, the rest of the word filled with a plain byte.
    word = 0x6161616161616161;
    for (size_t i = 0; i < n; ++i) word = (word << 8) | static_cast<unsigned char>(p[i]);
  }
  return !internal::MayNeedCare(word);
}

// The most bytes WriteString writes for a text of `size` bytes.
constexpr size_t MaxStringSize(size_t size) { return 6 * size + 2; }

// Writes `text` as a JSON string at `out`, which must have room for MaxStringSize(text.size())
// bytes; returns the end of what was written.
char* WriteString(char* out, std::string_view text);

// Appends `text` as a JSON string. Reserves in slices, so a long text never takes six times
// its size at once.
void AppendString(std::string& buf, std::string_view text);

}  // namespace platform::json
