#pragma once

#include <array>
#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>

// Decimal numbers: fixed-width ones written, as dates, times and fractions are, and whole
// texts of digits read, as lengths, ports and counts are.
namespace platform::text {

namespace detail {

// "00", "01", ... "99".
inline constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

}  // namespace detail

// Writes `value` as exactly `kWidth` decimal digits at `out`, zeros in front, and returns the
// end of what it wrote. `value` must have at most `kWidth` digits (higher digits are dropped).
// Two digits a step, unrolled: the log line's duration fraction takes 28 instructions instead
// of 49 a step at a time (callgrind, bench/logger/logger_emit_events).
template <int kWidth>
inline char* WriteDigits(char* out, unsigned value) {
#pragma GCC unroll 8
  for (int i = kWidth; i >= 2; i -= 2) {
    const char* pair = &detail::kDigitPairs[2 * (value % 100)];
    out[i - 2] = pair[0];
    out[i - 1] = pair[1];
    value /= 100;
  }
  if constexpr (kWidth % 2 != 0) out[0] = static_cast<char>('0' + value % 10);
  return out + kWidth;
}

// The value of `text` when it is one or more ASCII decimal digits and nothing else (no sign, no
// white space; leading zeros allowed) and the value fits in T; nullopt otherwise.
template <std::unsigned_integral T>
inline std::optional<T> ParseDecimal(std::string_view text) {
  const char* end = text.data() + text.size();
  T value = 0;
  auto [stop, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace platform::text
