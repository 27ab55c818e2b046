#include "platform/http/date.h"

#include <cstdio>
#include <ctime>

#include "platform/http/clock.h"

namespace platform::http::detail {

std::string_view CurrentDate() {
  thread_local std::time_t cachedSecond = -1;
  thread_local char text[64];
  thread_local size_t length = 0;
  std::time_t now = CoarseUnixSeconds();
  if (now != cachedSecond) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm utc{};
    gmtime_r(&now, &utc);
    int n = std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                          kDays[utc.tm_wday], utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900,
                          utc.tm_hour, utc.tm_min, utc.tm_sec);
    length = n > 0 ? static_cast<size_t>(n) : 0;
    cachedSecond = now;
  }
  return std::string_view(text, length);
}

}  // namespace platform::http::detail
