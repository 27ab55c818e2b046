#pragma once

// Fixed-width decimal numbers, as dates, times and fractions are written.
namespace platform::text {

// Writes `value` as exactly `width` decimal digits at `out`, zeros in front, and returns the end
// of what it wrote. `value` must have at most `width` digits (higher digits are dropped).
constexpr char* WriteDigits(char* out, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

}  // namespace platform::text
