/*
 * Splits a time point into a day and the time within that day, then writes each field at a fixed
 * width through WriteDigits. WriteRfc3339 adds the offset and leaves the rest of the date and time
 * to WriteDateTime. The writers add no NUL and check no room: the caller's buffer must hold the
 * whole text, and the returned end is the only mark of its length.
 */
#include "platform/text/time.h"

#include <cstdlib>
#include <cstring>

#include "platform/text/digits.h"

namespace platform::text {

using namespace std::chrono;

seconds LocalOffset(std::time_t second) {
  std::tm local{};
  localtime_r(&second, &local);
  // tm_gmtoff includes any daylight saving in force at `second`, so one zone can give different
  // offsets for different seconds.
  return seconds(local.tm_gmtoff);
}

char* WriteDateTime(char* out, sys_seconds time, char dateSeparator, char between) {
  // floor, not a cast that truncates towards zero: one second before 1970 must be day -1 at
  // 23:59:59, not day 0 with a negative clock time.
  sys_days day = floor<days>(time);
  year_month_day date(day);
  hh_mm_ss clock(time - day);
  out = WriteDigits<4>(out, static_cast<unsigned>(static_cast<int>(date.year())));
  *out++ = dateSeparator;
  out = WriteDigits<2>(out, static_cast<unsigned>(date.month()));
  *out++ = dateSeparator;
  out = WriteDigits<2>(out, static_cast<unsigned>(date.day()));
  *out++ = between;
  out = WriteDigits<2>(out, static_cast<unsigned>(clock.hours().count()));
  *out++ = ':';
  out = WriteDigits<2>(out, static_cast<unsigned>(clock.minutes().count()));
  *out++ = ':';
  return WriteDigits<2>(out, static_cast<unsigned>(clock.seconds().count()));
}

char* WriteRfc3339(char* out, sys_seconds time, seconds offset) {
  // Shifted before the split into fields, so the date moves too: 01:31:02 on 6 January at -05:30
  // becomes 20:01:02 on the 5th.
  out = WriteDateTime(out, time + offset, '-', 'T');
  if (offset == seconds::zero()) {
    *out++ = 'Z';
    return out;
  }
  *out++ = offset < seconds::zero() ? '-' : '+';
  // The sign is already written, so only the magnitude counts: -19800 s gives 330 minutes, written
  // as 05:30.
  auto minutes = static_cast<unsigned>(std::abs(offset.count()) / 60);
  out = WriteDigits<2>(out, minutes / 60);
  *out++ = ':';
  return WriteDigits<2>(out, minutes % 60);
}

char* WriteImfFixdate(char* out, sys_seconds time) {
  static constexpr char kDays[] = "SunMonTueWedThuFriSat";
  static constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  sys_days day = floor<days>(time);
  year_month_day date(day);
  hh_mm_ss clock(time - day);
  // Three letters a name and Sunday is 0, so Saturday, 6, starts at index 18.
  std::memcpy(out, &kDays[3 * weekday(day).c_encoding()], 3);
  std::memcpy(out + 3, ", ", 2);
  out = WriteDigits<2>(out + 5, static_cast<unsigned>(date.day()));
  *out++ = ' ';
  // Months count from 1, hence the subtraction: November starts at index 30.
  std::memcpy(out, &kMonths[3 * (static_cast<unsigned>(date.month()) - 1)], 3);
  out[3] = ' ';
  out = WriteDigits<4>(out + 4, static_cast<unsigned>(static_cast<int>(date.year())));
  *out++ = ' ';
  out = WriteDigits<2>(out, static_cast<unsigned>(clock.hours().count()));
  *out++ = ':';
  out = WriteDigits<2>(out, static_cast<unsigned>(clock.minutes().count()));
  *out++ = ':';
  out = WriteDigits<2>(out, static_cast<unsigned>(clock.seconds().count()));
  std::memcpy(out, " GMT", 4);
  return out + 4;
}

}  // namespace platform::text
