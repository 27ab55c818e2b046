#include "platform/text/digits.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::text {
namespace {

TEST(DigitsTest, WritesExactlyTheWidthWithLeadingZeros) {
  struct Case {
    unsigned value;
    int width;
    std::string text;
  };
  const Case cases[] = {{0, 2, "00"},      {7, 2, "07"},          {59, 2, "59"}, {5, 3, "005"},
                        {1999, 4, "1999"}, {123456, 6, "123456"}, {0, 0, ""}};
  for (const Case& c : cases) {
    char buf[8] = "xxxxxxx";
    char* end = WriteDigits(buf, c.value, c.width);
    EXPECT_EQ(std::string(buf, end), c.text) << c.value;
    EXPECT_EQ(buf[c.width], 'x') << "wrote past the width for " << c.value;
  }
}

}  // namespace
}  // namespace platform::text
