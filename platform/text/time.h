#pragma once

#include <chrono>
#include <cstddef>
#include <ctime>
#include <string_view>

// Calendar dates and clock times as text. Every time point of a nanosecond clock falls in the
// years 1677 to 2262, so a year always takes four digits.
namespace platform::text {

// The offset east of UTC of the process's local zone (TZ, else /etc/localtime) at `second`.
std::chrono::seconds LocalOffset(std::time_t second);

// The length of "YYYY-MM-DD hh:mm:ss".
inline constexpr size_t kDateTimeSize = 19;

// Writes the date and time of `time` as "YYYY" `dateSeparator` "MM" `dateSeparator` "DD"
// `between` "hh:mm:ss" (kDateTimeSize bytes) at `out`; returns the end of what it wrote. The
// time is written as it is: a caller that wants local time adds the offset first.
char* WriteDateTime(char* out, std::chrono::sys_seconds time, char dateSeparator, char between);

// The most bytes WriteRfc3339 writes.
inline constexpr size_t kMaxRfc3339Size = 25;

// Writes `time` shifted by `offset` east of UTC in RFC 3339 form with whole seconds:
// "YYYY-MM-DDThh:mm:ss" and "Z" for offset 0, else "+hh:mm" or "-hh:mm" (the offset's seconds
// dropped). Returns the end of what it wrote.
char* WriteRfc3339(char* out, std::chrono::sys_seconds time, std::chrono::seconds offset);

// The length of an IMF-fixdate.
inline constexpr size_t kImfFixdateSize = 29;

// Writes `time` as an IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"); returns the end.
char* WriteImfFixdate(char* out, std::chrono::sys_seconds time);

}  // namespace platform::text
