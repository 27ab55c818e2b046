/*
 * Checks WriteDigits for its text, its returned end and the byte after it, and ParseDecimal for
 * the texts it takes and refuses. Both tests walk a table of cases; the widths are template
 * arguments, so the first table holds a function pointer to each instantiation.
 */
#include "platform/text/digits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
    // Seven 'x' and a NUL: the widest case writes six digits, which leaves buf[6] as an 'x' to
    // check.
    char buf[8] = "xxxxxxx";
    char* end = c.write(buf, c.value);
    EXPECT_EQ(std::string(buf, end), c.text) << c.value;
    EXPECT_EQ(*end, 'x') << "wrote past the width: " << c.text;
  }
}

TEST(DigitsTest, ParseDecimalTakesOnlyAWholeRunOfDigitsThatFits) {
  struct Case {
    std::string_view text;
    std::optional<uint64_t> value;
  };
  // The largest 64-bit value parses and the next one overflows. "1 " and "1a" fail because parsing
  // stops before the end of the text.
  const Case cases[] = {
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+1", std::nullopt},
      {"-0", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1a", std::nullopt},
      {"0x1", std::nullopt},
      {"\xd9\xa1", std::nullopt},  // ARABIC-INDIC DIGIT ONE
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDecimal<uint64_t>(c.text), c.value) << c.text;
  // The limit is the type's.
  EXPECT_EQ(ParseDecimal<uint16_t>("65535"), uint16_t{65535});
  // One past the largest 16-bit value, though it would fit a wider type.
  EXPECT_EQ(ParseDecimal<uint16_t>("65536"), std::nullopt);
}

}  // namespace
}  // namespace platform::text
