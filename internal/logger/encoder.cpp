#include "internal/logger/encoder.h"

#include <charconv>
#include <cstring>
#include <ctime>

namespace logger::encoder {
namespace {

void AppendDigits(char*& out, int value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out += width;
}

// The texts of the two seconds a thread formatted last: a request's receipt time and the
// time its line is finished usually fall in one or two neighbouring seconds.
struct TimeCache {
  struct Entry {
    std::chrono::sys_seconds second = std::chrono::sys_seconds::min();
    char text[32];
    size_t size = 0;
  };
  Entry entries[2];
  int next = 0;  // the entry to overwrite on a miss
};

// Writes `nanos` / 10^6 in decimal with the fraction's trailing zeros removed.
// This is the shortest round-trip text of that double while the millisecond value is below
// 2^30: its spacing between doubles (under 2^-22) is then far below 10^-6, so no other
// decimal with at most six fraction digits reads back as the same double.
char* WriteMillis(char* out, int64_t nanos) {
  uint64_t magnitude = nanos < 0 ? 0 - static_cast<uint64_t>(nanos) : static_cast<uint64_t>(nanos);
  if (nanos < 0) *out++ = '-';
  out = std::to_chars(out, out + 20, magnitude / 1000000).ptr;
  uint64_t fraction = magnitude % 1000000;
  if (fraction != 0) {
    *out++ = '.';
    int width = 6;
    while (fraction % 10 == 0) {
      fraction /= 10;
      --width;
    }
    for (int i = width - 1; i >= 0; --i) {
      out[i] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    out += width;
  }
  return out;
}

// A member's separator and key; a plain key (the usual case) is copied as it stands.
inline char* WriteKeyInline(char* out, bool comma, std::string_view key) {
  if (comma) *out++ = ',';
  if (platform::json::IsPlain(key)) {
    *out++ = '"';
    std::memcpy(out, key.data(), key.size());
    out += key.size();
    *out++ = '"';
  } else {
    out = WriteString(out, key);
  }
  *out++ = ':';
  return out;
}

// Appends a member whose value `write` writes in at most kMax bytes.
template <size_t kMax, class Value>
void AppendMember(std::string& buf, std::string_view key, char* (*write)(char*, Value),
                  Value value) {
  bool comma = buf.empty() || buf.back() != '{';
  size_t old = buf.size();
  buf.resize_and_overwrite(old + MaxKeySize(key.size()) + kMax, [&](char* data, size_t) {
    return static_cast<size_t>(write(WriteKeyInline(data + old, comma, key), value) - data);
  });
}

}  // namespace

char* WriteKey(char* out, bool comma, std::string_view key) {
  return WriteKeyInline(out, comma, key);
}

void AppendStringMember(std::string& buf, std::string_view key, std::string_view value) {
  constexpr size_t kLongValue = 4096;
  bool comma = buf.empty() || buf.back() != '{';
  if (value.size() > kLongValue) {
    size_t old = buf.size();
    buf.resize_and_overwrite(old + MaxKeySize(key.size()), [&](char* data, size_t) {
      return static_cast<size_t>(WriteKeyInline(data + old, comma, key) - data);
    });
    AppendString(buf, value);
    return;
  }
  size_t old = buf.size();
  size_t room = MaxKeySize(key.size()) + platform::json::MaxStringSize(value.size());
  buf.resize_and_overwrite(old + room, [&](char* data, size_t) {
    return static_cast<size_t>(WriteString(WriteKeyInline(data + old, comma, key), value) - data);
  });
}

void AppendIntMember(std::string& buf, std::string_view key, int64_t value) {
  AppendMember<kMaxIntSize>(buf, key, WriteInt, value);
}

void AppendTimeMember(std::string& buf, std::string_view key,
                      std::chrono::system_clock::time_point value) {
  AppendMember<kMaxTimeSize>(buf, key, WriteTime, value);
}

void AppendDurationMember(std::string& buf, std::string_view key, std::chrono::nanoseconds value) {
  AppendMember<kMaxDurationSize>(buf, key, WriteDuration, value);
}

char* WriteInt(char* out, int64_t value) {
  return std::to_chars(out, out + kMaxIntSize, value).ptr;
}

char* WriteRFC3339(char* out, std::chrono::sys_seconds time, std::chrono::seconds offset) {
  using namespace std::chrono;
  auto local = time + offset;
  auto day = floor<days>(local);
  year_month_day date{day};
  hh_mm_ss clock{local - day};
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
  return out;
}

char* WriteTime(char* out, std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  thread_local TimeCache cache;
  auto second = floor<seconds>(time);
  for (const auto& entry : cache.entries) {
    if (entry.second == second) {
      std::memcpy(out, entry.text, entry.size);
      return out + entry.size;
    }
  }
  std::time_t t = system_clock::to_time_t(system_clock::time_point(second));
  std::tm local{};
  localtime_r(&t, &local);
  auto& entry = cache.entries[cache.next];
  cache.next ^= 1;
  entry.second = second;
  entry.size =
      static_cast<size_t>(WriteRFC3339(entry.text, second, seconds(local.tm_gmtoff)) - entry.text);
  std::memcpy(out, entry.text, entry.size);
  return out + entry.size;
}

char* WriteDuration(char* out, std::chrono::nanoseconds duration) {
  constexpr int64_t kExactBelow = int64_t{1} << 30;  // milliseconds
  if (duration.count() > -kExactBelow * 1000000 && duration.count() < kExactBelow * 1000000) {
    return WriteMillis(out, duration.count());
  }
  double ms = static_cast<double>(duration.count()) / 1e6;
  return std::to_chars(out, out + kMaxDurationSize, ms, std::chars_format::fixed).ptr;
}

}  // namespace logger::encoder
