#include "internal/logger/encoder.h"

#include <charconv>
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

struct CachedSecond {
  std::chrono::sys_seconds second = std::chrono::sys_seconds::min();
  std::string text;
};

}  // namespace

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
