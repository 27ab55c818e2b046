/*
 * Feeds valid, malformed and cut-off sequences to CheckUtf8Sequence and checks that
 * WellFormedUtf8Length agrees with its verdict.
 */
#include "platform/text/utf8.h"

#include <gtest/gtest.h>

namespace platform::text {
namespace {

TEST(Utf8Test, ChecksTheSequenceAtTheStart) {
  struct Case {
    const char* name;
    std::string_view text;
    Utf8 check;
    // For kIncomplete this is the length the lead byte announces, not the bytes present: F0 9F
    // expects 4.
    size_t length;  // when not kInvalid
  };
  // Several cases sit on either side of a limit for the second byte: after ED, 9F is valid and A0
  // is a surrogate; after F4, 8F is valid and 90 is too high.
  const Case cases[] = {
      {"two bytes", "\xC3\xA4 rest", Utf8::kValid, 2},
      {"three bytes", "\xE2\x82\xAC", Utf8::kValid, 3},
      {"four bytes, the highest code point", "\xF4\x8F\xBF\xBF", Utf8::kValid, 4},
      {"lone continuation byte", "\x80", Utf8::kInvalid, 0},
      {"overlong two bytes", "\xC1\xBF", Utf8::kInvalid, 0},
      {"overlong three bytes", "\xE0\x9F\xBF", Utf8::kInvalid, 0},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", Utf8::kInvalid, 0},
      {"surrogate", "\xED\xA0\x80", Utf8::kInvalid, 0},
      {"last before the surrogates", "\xED\x9F\xBF", Utf8::kValid, 3},
      {"above U+10FFFF", "\xF4\x90\x80\x80", Utf8::kInvalid, 0},
      {"lead byte F5", "\xF5\x80\x80\x80", Utf8::kInvalid, 0},
      {"bad third byte", "\xE2\x82 ", Utf8::kInvalid, 0},
      {"lead byte only", "\xE2", Utf8::kIncomplete, 3},
      {"two of four", "\xF0\x9F", Utf8::kIncomplete, 4},
      {"three of four", "\xF0\x9F\x98", Utf8::kIncomplete, 4},
  };
  for (const Case& c : cases) {
    size_t length = 0;
    EXPECT_EQ(CheckUtf8Sequence(c.text, length), c.check) << c.name;
    if (c.check != Utf8::kInvalid) {
      EXPECT_EQ(length, c.length) << c.name;
    }
    // A cut-off sequence counts as 0 here, although CheckUtf8Sequence reports its announced
    // length.
    EXPECT_EQ(WellFormedUtf8Length(c.text), c.check == Utf8::kValid ? c.length : 0) << c.name;
  }
}

}  // namespace
}  // namespace platform::text
