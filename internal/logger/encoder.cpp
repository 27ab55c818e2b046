#include "internal/logger/encoder.h"

#include <array>
#include <charconv>
#include <ctime>

namespace logger::encoder {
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

void AppendDigits(char*& out, int value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out += width;
}

struct CachedSecond {
  std::chrono::sys_seconds second = std::chrono::sys_seconds::min();
  std::string text;
};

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

void AppendKey(std::string& buf, std::string_view key) {
  if (buf.empty() || buf.back() != '{') buf += ',';
  AppendString(buf, key);
  buf += ':';
}

void AppendInt(std::string& buf, int64_t value) {
  char digits[24];
  auto result = std::to_chars(std::begin(digits), std::end(digits), value);
  buf.append(digits, result.ptr);
}

void AppendRFC3339(std::string& buf, std::chrono::sys_seconds time, std::chrono::seconds offset) {
  using namespace std::chrono;
  auto local = time + offset;
  auto day = floor<days>(local);
  year_month_day date{day};
  hh_mm_ss clock{local - day};
  char text[32];
  char* out = text;
  *out++ = '"';
  AppendDigits(out, static_cast<int>(date.year()), 4);
  *out++ = '-';
  AppendDigits(out, static_cast<int>(static_cast<unsigned>(date.month())), 2);
  *out++ = '-';
  AppendDigits(out, static_cast<int>(static_cast<unsigned>(date.day())), 2);
  *out++ = 'T';
  AppendDigits(out, static_cast<int>(clock.hours().count()), 2);
  *out++ = ':';
  AppendDigits(out, static_cast<int>(clock.minutes().count()), 2);
  *out++ = ':';
  AppendDigits(out, static_cast<int>(clock.seconds().count()), 2);
  if (offset == seconds::zero()) {
    *out++ = 'Z';
  } else {
    *out++ = offset < seconds::zero() ? '-' : '+';
    auto minutes = abs(offset.count()) / 60;
    AppendDigits(out, static_cast<int>(minutes / 60), 2);
    *out++ = ':';
    AppendDigits(out, static_cast<int>(minutes % 60), 2);
  }
  *out++ = '"';
  buf.append(text, out);
}

void AppendTime(std::string& buf, std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  thread_local CachedSecond cache;
  auto second = floor<seconds>(time);
  if (second != cache.second) {
    std::time_t t = system_clock::to_time_t(system_clock::time_point(second));
    std::tm local{};
    localtime_r(&t, &local);
    cache.text.clear();
    AppendRFC3339(cache.text, second, seconds(local.tm_gmtoff));
    cache.second = second;
  }
  buf += cache.text;
}

void AppendDuration(std::string& buf, std::chrono::nanoseconds duration) {
  char digits[400];  // a double in fixed notation has at most 309 integer digits
  double ms = static_cast<double>(duration.count()) / 1e6;
  auto result = std::to_chars(std::begin(digits), std::end(digits), ms, std::chars_format::fixed);
  buf.append(digits, result.ptr);
}

}  // namespace logger::encoder
