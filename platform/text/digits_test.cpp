#include "platform/text/digits.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::text {
namespace {

// Writes with the width of the case, after the text a marker that must stay.
std::string Written(unsigned value, int width) {
  char buf[8] = "xxxxxxx";
  char* end = buf;
  switch (width) {
    case 1:
      end = WriteDigits<1>(buf, value);
      break;
    case 2:
      end = WriteDigits<2>(buf, value);
      break;
    case 3:
      end = WriteDigits<3>(buf, value);
      break;
    case 4:
      end = WriteDigits<4>(buf, value);
      break;
    case 6:
      end = WriteDigits<6>(buf, value);
      break;
  }
  return std::string(buf, end) + (*end == 'x' ? "" : " and past its width");
}

TEST(DigitsTest, WritesExactlyTheWidthWithLeadingZeros) {
  struct Case {
    unsigned value;
    int width;
    std::string text;
  };
  const Case cases[] = {{0, 1, "0"},           {9, 1, "9"},       {0, 2, "00"},
                        {7, 2, "07"},          {59, 2, "59"},     {5, 3, "005"},
                        {120, 3, "120"},       {1999, 4, "1999"}, {42, 4, "0042"},
                        {123456, 6, "123456"}, {100, 6, "000100"}};
  for (const Case& c : cases) EXPECT_EQ(Written(c.value, c.width), c.text) << c.value;
}

}  // namespace
}  // namespace platform::text
