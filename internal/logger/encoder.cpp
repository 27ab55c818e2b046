#include "internal/logger/encoder.h"

#include <array>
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

// "00", "01", ... "99".
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// The texts of the two seconds a thread formatted last: a request's receipt time and the
// time its line is finished usually fall in one or two neighbouring seconds.
struct TimeCache {
  struct Entry {
    // The second's first nanosecond since the epoch, as an unsigned count, so that the test for
    // a time within the second is one subtraction and one comparison.
    uint64_t start = 0;
    char text[kMaxTimeSize] = {};
    size_t size = 0;  // 0 while the entry holds no second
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
  auto fraction = static_cast<uint32_t>(magnitude % 1000000);
  if (fraction != 0) {
    // Six digits, two at a time, then the trailing zeros dropped; a digit before them is
    // not zero.
    *out = '.';
    std::memcpy(out + 1, &kDigitPairs[2 * (fraction / 10000)], 2);
    std::memcpy(out + 3, &kDigitPairs[2 * (fraction / 100 % 100)], 2);
    std::memcpy(out + 5, &kDigitPairs[2 * (fraction % 100)], 2);
    out += 7;
    while (out[-1] == '0') --out;
  }
  return out;
}

// Values up to this size are written at once, into room for their worst case; longer ones
// are escaped in slices, so that they never take six times their size.
constexpr size_t kLongValue = 4096;

// Appends a member whose value `write` writes at the position it is given, in at most
// `maxValueSize` bytes.
template <class Write>
void AppendMember(std::string& buf, std::string_view key, size_t maxValueSize, Write write) {
  bool comma = buf.empty() || buf.back() != '{';
  size_t old = buf.size();
  buf.resize_and_overwrite(old + MaxKeySize(key.size()) + maxValueSize, [&](char* data, size_t) {
    return static_cast<size_t>(write(WriteKey(data + old, comma, key)) - data);
  });
}

// Appends a member whose value `write` writes in at most `maxValueSize` bytes, when the buffer
// has the room and key and value are plain, as they nearly always are; `write` returns null
// for a value that is not plain. Returns false otherwise, having committed nothing. This path
// calls nothing.
template <class WritePlain>
[[gnu::always_inline]] inline bool AppendPlainMember(LineBuffer& buf, std::string_view key,
                                                     size_t maxValueSize, WritePlain write) {
  if (!buf.HasRoom(MaxKeySize(key.size()) + maxValueSize)) [[unlikely]] {
    return false;
  }
  // Read before the first write, which might otherwise alias it.
  bool comma = buf.HasMember();
  char* out = buf.Position();
  *out = ',';
  out = platform::json::WritePlainString(out + comma, key);
  if (out == nullptr) [[unlikely]] {
    return false;
  }
  *out++ = ':';
  out = write(out);
  if (out == nullptr) [[unlikely]] {
    return false;
  }
  buf.Commit(out);
  return true;
}

// Appends any member, growing the buffer and escaping the key as needed; `write` writes the
// value in at most `maxValueSize` bytes. Out of line, so that an appender's usual path ends in
// a jump here and needs no stack frame of its own.
template <class Write>
[[gnu::noinline]] void AppendMember(LineBuffer& buf, std::string_view key, size_t maxValueSize,
                                    Write write) {
  char* out = buf.Reserve(MaxKeySize(key.size()) + maxValueSize);
  buf.Commit(write(WriteKey(out, buf.HasMember(), key)));
}

// Kept apart, so that the usual short member takes no part of its cost.
[[gnu::noinline]] void AppendLongStringMember(LineBuffer& buf, std::string_view key,
                                              std::string_view value) {
  buf.AppendTo([&](std::string& line) { AppendStringMember(line, key, value); });
}

}  // namespace

void AppendStringMember(std::string& buf, std::string_view key, std::string_view value) {
  if (value.size() > kLongValue) {
    AppendMember(buf, key, 0, [](char* out) { return out; });
    AppendString(buf, value);
    return;
  }
  AppendMember(buf, key, platform::json::MaxStringSize(value.size()),
               [value](char* out) { return WriteString(out, value); });
}

void AppendIntMember(std::string& buf, std::string_view key, int64_t value) {
  AppendMember(buf, key, kMaxIntSize, [value](char* out) { return WriteInt(out, value); });
}

void AppendTimeMember(std::string& buf, std::string_view key,
                      std::chrono::system_clock::time_point value) {
  AppendMember(buf, key, kMaxTimeSize, [value](char* out) { return WriteTime(out, value); });
}

void AppendDurationMember(std::string& buf, std::string_view key, std::chrono::nanoseconds value) {
  AppendMember(buf, key, kMaxDurationSize,
               [value](char* out) { return WriteDuration(out, value); });
}

void AppendStringMember(LineBuffer& buf, std::string_view key, std::string_view value) {
  if (value.size() > kLongValue) [[unlikely]] {
    return AppendLongStringMember(buf, key, value);
  }
  size_t maxValueSize = platform::json::MaxStringSize(value.size());
  auto plain = [value](char* out) { return platform::json::WritePlainString(out, value); };
  if (!AppendPlainMember(buf, key, maxValueSize, plain)) {
    AppendMember(buf, key, maxValueSize, [value](char* out) { return WriteString(out, value); });
  }
}

void AppendIntMember(LineBuffer& buf, std::string_view key, int64_t value) {
  auto write = [value](char* out) { return WriteInt(out, value); };
  if (!AppendPlainMember(buf, key, kMaxIntSize, write)) AppendMember(buf, key, kMaxIntSize, write);
}

void AppendTimeMember(LineBuffer& buf, std::string_view key,
                      std::chrono::system_clock::time_point value) {
  auto write = [value](char* out) { return WriteTime(out, value); };
  if (!AppendPlainMember(buf, key, kMaxTimeSize, write)) {
    AppendMember(buf, key, kMaxTimeSize, write);
  }
}

void AppendDurationMember(LineBuffer& buf, std::string_view key, std::chrono::nanoseconds value) {
  auto write = [value](char* out) { return WriteDuration(out, value); };
  if (!AppendPlainMember(buf, key, kMaxDurationSize, write)) {
    AppendMember(buf, key, kMaxDurationSize, write);
  }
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
  constexpr uint64_t kSecond = duration_cast<system_clock::duration>(1s).count();
  thread_local TimeCache cache;
  auto since = static_cast<uint64_t>(time.time_since_epoch().count());
  for (const auto& entry : cache.entries) {
    if (since - entry.start < kSecond && entry.size != 0) {
      // The whole entry, a fixed size the compiler copies inline; the room is there.
      std::memcpy(out, entry.text, sizeof entry.text);
      return out + entry.size;
    }
  }
  auto second = floor<seconds>(time);
  // (In whole units, so that the first second of the clock's range converts without overflow.)
  auto intoSecond = time.time_since_epoch().count() % static_cast<int64_t>(kSecond);
  if (intoSecond < 0) intoSecond += static_cast<int64_t>(kSecond);
  std::time_t t = second.time_since_epoch().count();
  std::tm local{};
  localtime_r(&t, &local);
  auto& entry = cache.entries[cache.next];
  cache.next ^= 1;
  entry.start = since - static_cast<uint64_t>(intoSecond);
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
