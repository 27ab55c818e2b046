#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#else
#include "platform/text/swar.h"
#endif

// JSON string encoding. The output is always valid UTF-8 and always one line: the quote, the
// backslash and the control bytes 0x00-0x1F and 0x7F are escaped (\b \f \n \r \t, else \u00XX
// in lowercase hex); other ASCII, "/" "<" ">" "&" included, and well-formed UTF-8 (RFC 3629)
// pass unchanged; each byte from 0x80 up that does not begin a well-formed sequence becomes
// \ufffd.
namespace platform::json {

namespace detail {

// Sixteen bytes of text, tested for plainness at once: printable ASCII without quote and
// backslash.
#if defined(__SSE2__)
using Chunk = __m128i;

inline Chunk LoadChunk(const char* p) { return _mm_loadu_si128(reinterpret_cast<const Chunk*>(p)); }
inline Chunk MakeChunk(uint64_t low, uint64_t high) {
  return _mm_set_epi64x(static_cast<int64_t>(high), static_cast<int64_t>(low));
}
inline void StoreChunk(char* out, Chunk chunk) {
  _mm_storeu_si128(reinterpret_cast<Chunk*>(out), chunk);
}
inline bool IsPlainChunk(Chunk chunk) {
  // Adding 0x60 moves the printable range 0x20-0x7E to the bottom of the signed bytes,
  // -128 to -34, so one signed comparison sets apart the controls, 0x7F and every byte from
  // 0x80.
  __m128i printable = _mm_cmplt_epi8(_mm_add_epi8(chunk, _mm_set1_epi8(0x60)), _mm_set1_epi8(-33));
  __m128i quoteOrBackslash = _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('"')),
                                          _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\')));
  return _mm_movemask_epi8(_mm_andnot_si128(quoteOrBackslash, printable)) == 0xFFFF;
}
#else
struct Chunk {
  uint64_t low, high;
};

inline Chunk LoadChunk(const char* p) {
  Chunk chunk;
  std::memcpy(&chunk, p, sizeof chunk);
  return chunk;
}
inline Chunk MakeChunk(uint64_t low, uint64_t high) { return {low, high}; }
inline void StoreChunk(char* out, Chunk chunk) { std::memcpy(out, &chunk, sizeof chunk); }
inline bool IsPlainChunk(Chunk chunk) {
  auto care = [](uint64_t word) {
    using namespace text::swar;
    return BytesBelow(word, 0x20) | BytesFrom(word, 0x7F) | BytesEqual(word, '"') |
           BytesEqual(word, '\\');
  };
  return (care(chunk.low) | care(chunk.high)) == 0;
}
#endif

// Whether the `size` bytes at `p` are plain; when kCopy, also copies them to `out`, plain or
// not. Short texts take a few overlapping loads and stores, no loop and no library call.
template <bool kCopy>
[[gnu::always_inline]] inline bool ScanPlain(char* out, const char* p, size_t size) {
  if (size <= 16) {
    uint64_t low, high;
    if (size >= 8) {
      std::memcpy(&low, p, 8);
      std::memcpy(&high, p + size - 8, 8);
      if constexpr (kCopy) {
        std::memcpy(out, &low, 8);
        std::memcpy(out + size - 8, &high, 8);
      }
    } else if (size >= 4) {
      uint32_t head, tail;
      std::memcpy(&head, p, 4);
      std::memcpy(&tail, p + size - 4, 4);
      if constexpr (kCopy) {
        std::memcpy(out, &head, 4);
        std::memcpy(out + size - 4, &tail, 4);
      }
      low = high = head | uint64_t{tail} << 32;
    } else if (size > 0) {
      // The first, middle and last byte cover every byte of one to three; the rest of the
      // word is a plain filler.
      unsigned char first = p[0], middle = p[size / 2], last = p[size - 1];
      if constexpr (kCopy) {
        out[0] = static_cast<char>(first);
        out[size / 2] = static_cast<char>(middle);
        out[size - 1] = static_cast<char>(last);
      }
      low = high = 0x6161616161000000 | first | uint64_t{middle} << 8 | uint64_t{last} << 16;
    } else {
      return true;
    }
    return IsPlainChunk(MakeChunk(low, high));
  }
  // Whole chunks, then the last sixteen bytes, overlapping what was done already.
  for (size_t i = 0; i + 16 < size; i += 16) {
    Chunk chunk = LoadChunk(p + i);
    if constexpr (kCopy) StoreChunk(out + i, chunk);
    if (!IsPlainChunk(chunk)) return false;
  }
  Chunk chunk = LoadChunk(p + size - 16);
  if constexpr (kCopy) StoreChunk(out + size - 16, chunk);
  return IsPlainChunk(chunk);
}

// Writes `text` escaped, then the closing quote; returns the end of what was written.
char* WriteEscaped(char* out, std::string_view text);

}  // namespace detail

// Whether `text` is written unchanged between the quotes: printable ASCII only, without quote
// and backslash.
inline bool IsPlain(std::string_view text) {
  return detail::ScanPlain<false>(nullptr, text.data(), text.size());
}

// The most bytes WriteString writes for a text of `size` bytes.
constexpr size_t MaxStringSize(size_t size) { return 6 * size + 2; }

// Writes `text` as a JSON string at `out`, which must have room for MaxStringSize(text.size())
// bytes, when the text is plain, and returns the end of what was written; returns null when it
// is not, having written within that room. Inline: it is the common case of every key and of
// most values of a log line.
[[gnu::always_inline]] inline char* WritePlainString(char* out, std::string_view text) {
  *out++ = '"';
  if (!detail::ScanPlain<true>(out, text.data(), text.size())) [[unlikely]] {
    return nullptr;
  }
  out += text.size();
  *out++ = '"';
  return out;
}

// Writes `text` as a JSON string at `out`, which must have room for MaxStringSize(text.size())
// bytes; returns the end of what was written.
[[gnu::always_inline]] inline char* WriteString(char* out, std::string_view text) {
  if (char* end = WritePlainString(out, text)) [[likely]] {
    return end;
  }
  return detail::WriteEscaped(out + 1, text);
}

// Appends `text` as a JSON string. Reserves in slices, so a long text never takes six times
// its size at once.
void AppendString(std::string& buf, std::string_view text);

}  // namespace platform::json
