/*
 * Checks the character helpers against definitions written out with plain comparisons, over all
 * 256 byte values, and the string comparison against a table of pairs. The loops count in an int
 * and cast to char, so bytes from 0x80 on are covered whether char is signed or not. HexDigit is
 * checked through HexValue, which has its own test.
 */
#include "platform/text/ascii.h"

#include <gtest/gtest.h>

namespace platform::text {
namespace {

TEST(AsciiTest, OnlyAsciiLettersChangeCase) {
  for (int b = 0; b < 256; ++b) {
    char c = static_cast<char>(b);
    bool upper = b >= 'A' && b <= 'Z';
    bool lower = b >= 'a' && b <= 'z';
    EXPECT_EQ(IsUpper(c), upper) << b;
    EXPECT_EQ(IsLower(c), lower) << b;
    // 'A' is 65 and 'a' is 97, hence the 32.
    EXPECT_EQ(ToLower(c), upper ? static_cast<char>(b + 32) : c) << b;
    EXPECT_EQ(ToUpper(c), lower ? static_cast<char>(b - 32) : c) << b;
  }
}

TEST(AsciiTest, OnlyAsciiBytesAreLettersOrDigits) {
  for (int b = 0; b < 256; ++b) {
    char c = static_cast<char>(b);
    EXPECT_EQ(IsAlpha(c), (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) << b;
    EXPECT_EQ(IsDigit(c), b >= '0' && b <= '9') << b;
  }
}

TEST(AsciiTest, EqualsIgnoreCase) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Content-Length", "content-length", true},
      {"", "", true},
      {"chunked", "CHUNKED", true},
      {"chunked", "chunke", false},
      {"[", "{", false},  // 0x5B and 0x7B differ by the case bit but are not letters
      {"\xC3\x84", "\xC3\xA4", false},
  };
  for (const Case& c : cases) EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.equal) << c.a << " " << c.b;
}

TEST(AsciiTest, HexValueOfEveryByte) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  for (int b = 0; b < 256; ++b) {
    // The position in kDigits is the digit's value: 'B' becomes 'b', found at 11.
    const size_t at = kDigits.find(ToLower(static_cast<char>(b)));
    EXPECT_EQ(HexValue(static_cast<char>(b)), at == std::string_view::npos ? -1 : int(at)) << b;
  }
}

TEST(AsciiTest, HexDigitIsTheLowercaseInverseOfHexValue) {
  for (unsigned v = 0; v < 16; ++v) {
    EXPECT_EQ(HexValue(HexDigit(v)), static_cast<int>(v)) << v;
    // HexValue takes both cases, so the round trip alone would let an uppercase digit pass.
    EXPECT_FALSE(IsUpper(HexDigit(v))) << v;
  }
}

}  // namespace
}  // namespace platform::text
