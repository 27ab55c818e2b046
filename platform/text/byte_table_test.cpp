/*
 * Builds one table from overlapping ranges and lists, then compares all 256 entries through both
 * index operators.
 */
#include "platform/text/byte_table.h"

#include <gtest/gtest.h>

namespace platform::text {
namespace {

TEST(ByteTableTest, ClassesAddUpOverRangesAndListsOfBytes) {
  constexpr auto table =
      ByteTable<unsigned char>().With('a', 'c', 1).With("c\xff", 2).With(0xf0, 0xff, 4);
  for (int b = 0; b < 256; ++b) {
    // Overlaps add up: 'c' gets 1 | 2 = 3, and 0xff gets 2 | 4 = 6.
    unsigned char want =
        (b >= 'a' && b <= 'c' ? 1 : 0) | (b == 'c' || b == 0xff ? 2 : 0) | (b >= 0xf0 ? 4 : 0);
    EXPECT_EQ(table[static_cast<unsigned char>(b)], want) << b;
    EXPECT_EQ(table[static_cast<char>(b)], want) << b;  // a byte from 0x80 in a signed char
  }
}

}  // namespace
}  // namespace platform::text
