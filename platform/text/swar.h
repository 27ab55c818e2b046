#pragma once

// Eight bytes at a time ("SIMD within a register"): a scan loads a 64-bit word of its text,
// marks the bytes it stops at, and takes the first one marked, instead of looking up a table
// per byte. The JSON string literal's scan alone takes a round of bench/json/json_rounds from
// 75.6 M instructions, byte by byte, to 71.9 M (callgrind).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform::text::swar {

static_assert(std::endian::native == std::endian::little, "FirstMarked reads little-endian words");

inline constexpr uint64_t kOnes = 0x0101010101010101;
inline constexpr uint64_t kHighBits = 0x8080808080808080;

// The eight bytes at `p`, which need no alignment; the byte at `p` is the lowest.
inline uint64_t Load(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Each mark function sets the high bit of the bytes of `word` it names. A borrow or carry may
// mark bytes after the first one marked falsely; the first one marked is always right, and a
// word with no byte named has no mark.

// Bytes below `n` (1 to 0x80).
constexpr uint64_t BytesBelow(uint64_t word, unsigned char n) {
  return (word - kOnes * n) & ~word & kHighBits;
}

// Bytes from `n` on (0x7F or 0x80).
constexpr uint64_t BytesFrom(uint64_t word, unsigned char n) {
  return ((word + kOnes * (0x80 - n)) | word) & kHighBits;
}

// Bytes equal to `c`.
constexpr uint64_t BytesEqual(uint64_t word, unsigned char c) {
  return BytesBelow(word ^ (kOnes * c), 1);
}

// Cheaper forms for scans that treat every byte from 0x80 on as marked anyway (or-ed with
// BytesFrom(word, 0x80)): they may mark such a byte falsely, and nothing else.

// Bytes below `n` (1 to 0x80), or from 0x80 on.
constexpr uint64_t AsciiBytesBelow(uint64_t word, unsigned char n) {
  return (word - kOnes * n) & kHighBits;
}

// Bytes equal to `c` (below 0x80), or from 0x80 on.
constexpr uint64_t AsciiBytesEqual(uint64_t word, unsigned char c) {
  return AsciiBytesBelow(word ^ (kOnes * c), 1);
}

// The index in its word (0 to 7) of the first byte marked; `marks` must not be 0.
inline size_t FirstMarked(uint64_t marks) {
  return static_cast<size_t>(std::countr_zero(marks)) / 8;
}

}  // namespace platform::text::swar
