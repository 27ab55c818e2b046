#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.
namespace platform::text {

enum class Utf8 {
  kValid,       // a well-formed sequence
  kInvalid,     // no well-formed sequence begins here
  kIncomplete,  // the text ends inside what may still become a well-formed sequence
};

namespace detail {

// What a lead byte says of its sequence: its length (0 when the byte cannot lead one) and the
// range of the byte after it.
struct Utf8Lead {
  uint8_t length;
  uint8_t low;
  uint8_t high;
};

inline constexpr std::array<Utf8Lead, 256> kUtf8Leads = [] {
  std::array<Utf8Lead, 256> table{};
  for (int b = 0xC2; b <= 0xDF; ++b) table[b] = {2, 0x80, 0xBF};
  for (int b = 0xE0; b <= 0xEF; ++b) table[b] = {3, 0x80, 0xBF};
  for (int b = 0xF0; b <= 0xF4; ++b) table[b] = {4, 0x80, 0xBF};
  table[0xE0].low = 0xA0;   // no overlong forms
  table[0xED].high = 0x9F;  // no surrogates
  table[0xF0].low = 0x90;   // no overlong forms
  table[0xF4].high = 0x8F;  // nothing above U+10FFFF
  return table;
}();

}  // namespace detail

// Checks the multi-byte sequence that begins at s[0], which must be a byte from 0x80 on, looking
// at no more than `s`. On kValid and kIncomplete, `length` is the sequence's length (2 to 4);
// on kInvalid it is left as it was.
inline Utf8 CheckUtf8Sequence(std::string_view s, size_t& length) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  detail::Utf8Lead lead = detail::kUtf8Leads[bytes[0]];
  if (lead.length == 0) return Utf8::kInvalid;
  length = lead.length;
  if (s.size() < 2) return Utf8::kIncomplete;
  if (bytes[1] < lead.low || bytes[1] > lead.high) return Utf8::kInvalid;
  for (size_t i = 2; i < length; ++i) {
    if (i >= s.size()) return Utf8::kIncomplete;
    if ((bytes[i] & 0xC0) != 0x80) return Utf8::kInvalid;
  }
  return Utf8::kValid;
}

// The length of the well-formed sequence at the start of `s` (whose first byte is from 0x80 on),
// or 0 when none begins there or `s` ends before it does.
inline size_t WellFormedUtf8Length(std::string_view s) {
  size_t length = 0;
  return CheckUtf8Sequence(s, length) == Utf8::kValid ? length : 0;
}

}  // namespace platform::text
