/*
 * Runs WriteDigits at odd and even widths from one table of function pointers, checking the digits
 * and that nothing is written behind them.
 */
#include "platform/text/digits.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::text {
namespace {

TEST(DigitsTest, WritesExactlyTheWidthWithLeadingZeros) {
  struct Case {
    char* (*write)(char*, unsigned);
    unsigned value;
    std::string text;
  };
  const Case cases[] = {
      {WriteDigits<1>, 0, "0"},        {WriteDigits<1>, 9, "9"},
      {WriteDigits<2>, 0, "00"},       {WriteDigits<2>, 7, "07"},
      {WriteDigits<2>, 59, "59"},      {WriteDigits<3>, 5, "005"},
      {WriteDigits<3>, 120, "120"},    {WriteDigits<4>, 1999, "1999"},
      {WriteDigits<4>, 42, "0042"},    {WriteDigits<6>, 123456, "123456"},
      {WriteDigits<6>, 100, "000100"},
  };
  for (const Case& c : cases) {
    // Seven x's and a NUL: the widest case writes six digits, so `*end` is still an x unless a
    // write passed the width.
    char buf[8] = "xxxxxxx";
    char* end = c.write(buf, c.value);
    EXPECT_EQ(std::string(buf, end), c.text) << c.value;
    EXPECT_EQ(*end, 'x') << "wrote past the width: " << c.text;
  }
}

}  // namespace
}  // namespace platform::text
