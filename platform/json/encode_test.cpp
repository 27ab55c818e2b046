/*
 * Compares the encoder's output byte for byte through AppendString and WriteString, and checks
 * IsPlain, the test that picks the fast path. The lengths follow the branches in the encoder:
 * overlapping loads up to 16 bytes, 16-byte chunks beyond that, and 4096-byte slices in
 * AppendString.
 */
#include "platform/json/encode.h"

#include <gtest/gtest.h>

namespace platform::json {
namespace {

// The input is raw bytes, malformed UTF-8 included; json is the full expected output with its
// quotes.
struct EscapeCase {
  std::string name;
  std::string input;
  std::string json;
};

TEST(AppendStringTest, EscapesAsJsonLineText) {
  const EscapeCase cases[] = {
      {"plain", "hello", R"("hello")"},
      {"empty", "", R"("")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"named controls", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other controls", std::string("\x00\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
      {"delete", "\x7f", R"("\u007f")"},
      {"html and slash unchanged", "/<>&", R"("/<>&")"},
      {"two-byte utf-8", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"three-byte utf-8", "\xe2\x82\xac", "\"\xe2\x82\xac\""},
      {"four-byte utf-8", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"line separator unchanged", "\xe2\x80\xa8\xe2\x80\xa9", "\"\xe2\x80\xa8\xe2\x80\xa9\""},
      {"bad continuation", "\xc3\x28", R"("\ufffd(")"},
      {"truncated three-byte", "\xe2\x82", R"("\ufffd\ufffd")"},
      {"truncated at end after text", "ab\xe2", R"("ab\ufffd")"},
      {"lone continuation", "\x80", R"("\ufffd")"},
      {"overlong two-byte", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"overlong three-byte", "\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},
      {"surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"invalid lead byte", "\xff", R"("\ufffd")"},
  };
  for (const auto& c : cases) {
    std::string buf;
    AppendString(buf, c.input);
    EXPECT_EQ(buf, c.json) << c.name;
  }
}

TEST(AppendStringTest, LongTextsEscapeAcrossSliceBoundaries) {
  // A three-byte sequence straddling the 4096-byte slice boundary, then controls and a bad
  // byte after it.
  std::string text = std::string(4095, 'a') + "\xe2\x82\xac" + std::string(3000, '\n') + "\xff";
  // The first slice ends at offset 4096, inside the sequence that begins at 4095. The encoder
  // takes that sequence whole, so the second slice must start at 4098, with no byte lost or
  // repeated.
  std::string expected = "\"" + std::string(4095, 'a') + "\xe2\x82\xac";
  for (int i = 0; i < 3000; ++i) expected += "\\n";
  expected += "\\ufffd\"";
  // Starting with a non-empty buffer shows that earlier content is kept and that the opening quote
  // is written once, after it.
  std::string buf = "{";
  AppendString(buf, text);
  EXPECT_EQ(buf, "{" + expected);
}

TEST(IsPlainTest, LooksAtEveryByteWhateverTheLength) {
  // Lengths 0 to 20 reach each branch: empty, 1 to 3, 4 to 7, 8 to 16, and a chunk followed by an
  // overlapping tail from 17.
  for (size_t length = 0; length <= 20; ++length) {
    std::string text(length, 'a');
    EXPECT_TRUE(IsPlain(text)) << length;
    for (size_t at = 0; at < length; ++at) {
      // 0x7F lies just above the printable range, and 0x80 and 0xFF are negative where char is
      // signed, which a careless comparison would let through.
      for (char bad : {'"', '\\', '\n', '\x7f', '\x80', '\xff', '\0'}) {
        std::string withBad = text;
        withBad[at] = bad;
        EXPECT_FALSE(IsPlain(withBad)) << length << " " << at << " " << int(bad);
      }
    }
  }
}

TEST(WriteStringTest, CopiesAndEscapesAtEveryLengthAndPosition) {
  // Every length the short paths and the chunk loop take, each with one byte to escape at every
  // position; no two bytes of a text are alike, so a copy from a wrong offset shows.
  std::string plain;
  // Leaves 93 distinct characters, more than the 70 that the longest text needs.
  for (char c = 0x20; c < 0x7f; ++c) {
    if (c != '"' && c != '\\') plain += c;
  }
  const std::pair<char, std::string> escapes[] = {
      {'"', R"(\")"}, {'\n', R"(\n)"}, {'\x7f', R"(\u007f)"}, {'\x80', R"(\ufffd)"}};
  for (size_t length = 0; length <= 70; ++length) {
    std::string text = plain.substr(0, length);
    std::string out(MaxStringSize(length), '\0');
    // The buffer starts at the largest size allowed and is cut to the returned length, so a wrong
    // end pointer shows in the comparison.
    out.resize(static_cast<size_t>(WriteString(out.data(), text) - out.data()));
    EXPECT_EQ(out, "\"" + text + "\"") << length;
    for (size_t at = 0; at < length; ++at) {
      for (const auto& [bad, escaped] : escapes) {
        std::string withBad = text;
        withBad[at] = bad;
        // Appended piece by piece: see platform/pq/statement_cache.cpp on GCC 12 at -O3.
        std::string expected = "\"";
        // When the changed byte is the last one, at + 1 equals the length, which append accepts
        // and adds nothing for.
        expected.append(text, 0, at).append(escaped).append(text, at + 1).append("\"");
        std::string written(MaxStringSize(length), '\0');
        // WriteString tries the plain copy first; once it meets the bad byte, the escaping path
        // must overwrite that attempt from the first character.
        written.resize(static_cast<size_t>(WriteString(written.data(), withBad) - written.data()));
        EXPECT_EQ(written, expected) << length << " " << at;
      }
    }
  }
}

}  // namespace
}  // namespace platform::json
