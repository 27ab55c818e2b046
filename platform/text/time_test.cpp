/*
 * Compares the three date writers with texts worked out in advance. Each buffer has exactly the
 * size its constant promises and gets no terminating NUL, so the strings are built from the
 * buffer's start and the end pointer returned.
 */
#include "platform/text/time.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::text {
namespace {

using namespace std::chrono;

// Early in the day, so that an offset of -05:30 moves the date back to 5 January.
const sys_seconds kInstant = sys_days{2024y / 1 / 6} + 1h + 31min + 2s;

TEST(TimeTest, DateTimeWithEachSeparator) {
  char buf[kDateTimeSize];
  EXPECT_EQ(std::string(buf, WriteDateTime(buf, kInstant, '/', ' ')), "2024/01/06 01:31:02");
  EXPECT_EQ(std::string(buf, WriteDateTime(buf, kInstant, '-', 'T')), "2024-01-06T01:31:02");
  EXPECT_EQ(std::string(buf, WriteDateTime(buf, sys_days{1677y / 9 / 22}, '-', ' ')),
            "1677-09-22 00:00:00");
}

TEST(TimeTest, Rfc3339WritesTheOffsetOrZ) {
  struct Case {
    seconds offset;
    std::string text;
  };
  // In the last case the seconds count for the time but not for the suffix: 01:31:02 less 1:00:30
  // is 00:30:32, written with -01:00.
  const Case cases[] = {
      {0s, "2024-01-06T01:31:02Z"},
      {1h, "2024-01-06T02:31:02+01:00"},
      {5h + 30min, "2024-01-06T07:01:02+05:30"},
      {-(5h + 30min), "2024-01-05T20:01:02-05:30"},
      {-(12h + 45min), "2024-01-05T12:46:02-12:45"},
      {14h, "2024-01-06T15:31:02+14:00"},
      {-(1h + 30s), "2024-01-06T00:30:32-01:00"},
  };
  for (const Case& c : cases) {
    char buf[kMaxRfc3339Size];
    EXPECT_EQ(std::string(buf, WriteRfc3339(buf, kInstant, c.offset)), c.text) << c.offset.count();
  }
}

TEST(TimeTest, ImfFixdate) {
  struct Case {
    sys_seconds time;
    std::string text;
  };
  // Covers a leap day, the epoch itself and the last day of a leap year, with one-digit days
  // padded to two.
  const Case cases[] = {
      {sys_days{1994y / 11 / 6} + 8h + 49min + 37s, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {sys_days{2024y / 2 / 29} + 23h + 59min + 59s, "Thu, 29 Feb 2024 23:59:59 GMT"},
      {sys_days{1970y / 1 / 1}, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {sys_days{2000y / 12 / 31} + 12h, "Sun, 31 Dec 2000 12:00:00 GMT"},
  };
  for (const Case& c : cases) {
    char buf[kImfFixdateSize];
    EXPECT_EQ(std::string(buf, WriteImfFixdate(buf, c.time)), c.text);
  }
}

}  // namespace
}  // namespace platform::text
