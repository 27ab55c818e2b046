#include "platform/json/encode.h"

#include <array>
#include <cstdint>

namespace platform::json {
namespace {

enum ByteClass : uint8_t { kPlain, kEscape, kHigh };

constexpr std::array<uint8_t, 256> kByteClass = [] {
  std::array<uint8_t, 256> table{};
  for (int b = 0; b < 0x20; ++b) table[b] = kEscape;
  table['"'] = kEscape;
  table['\\'] = kEscape;
  table[0x7F] = kEscape;
  for (int b = 0x80; b < 0x100; ++b) table[b] = kHigh;
  return table;
}();

// Length of the well-formed UTF-8 sequence at the start of `s` (RFC 3629 table 3.7), or 0
// when the first byte does not begin one.
size_t WellFormedLength(std::string_view s) {
  auto at = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](size_t i, unsigned char lo, unsigned char hi) {
    return i < s.size() && at(i) >= lo && at(i) <= hi;
  };
  unsigned char b = at(0);
  if (b >= 0xC2 && b <= 0xDF) return cont(1, 0x80, 0xBF) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    unsigned char lo = b == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = b == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    unsigned char lo = b == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = b == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

void AppendEscape(std::string& buf, unsigned char b) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (b) {
    case '"':
      buf += "\\\"";
      return;
    case '\\':
      buf += "\\\\";
      return;
    case '\b':
      buf += "\\b";
      return;
    case '\f':
      buf += "\\f";
      return;
    case '\n':
      buf += "\\n";
      return;
    case '\r':
      buf += "\\r";
      return;
    case '\t':
      buf += "\\t";
      return;
    default:
      buf += "\\u00";
      buf += kHex[b >> 4];
      buf += kHex[b & 0xF];
  }
}

}  // namespace

void AppendString(std::string& buf, std::string_view text) {
  buf += '"';
  size_t run = 0;  // start of the bytes not yet copied
  size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    uint8_t cls = kByteClass[b];
    if (cls == kPlain) {
      ++i;
      continue;
    }
    if (cls == kHigh) {
      size_t n = WellFormedLength(text.substr(i));
      if (n != 0) {
        i += n;
        continue;
      }
    }
    buf.append(text.data() + run, i - run);
    if (cls == kEscape) {
      AppendEscape(buf, b);
    } else {
      buf += "\\ufffd";
    }
    run = ++i;
  }
  buf.append(text.data() + run, text.size() - run);
  buf += '"';
}

}  // namespace platform::json
