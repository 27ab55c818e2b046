/*
 * Runs JSON bodies through Decoder and checks the decoded strings, the error text and the offset
 * reached. All tests but the last go through DecodeInPieces, which binds two string targets, calls
 * Feed piece by piece until it fails or reports completion, and calls Finish only if the body runs
 * out first. The success and failure tables repeat each row at five piece sizes against one
 * expected result, so the state carried between pieces is tested along with the grammar. The last
 * test drives the decoder directly because it must go on calling it after an error.
 */
#include "platform/json/decode.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace platform::json {
namespace {

// Both strings start empty, so an expected "" covers a key that is absent as well as one whose
// value is null.
struct Form {
  std::string username;
  std::string password;
};

// What one run leaves behind. The failure tests compare error alone and make no demand on the
// form.
struct Outcome {
  Form form;
  std::string error;  // empty on success
  // Set from Offset on completion and after Finish; stays 0 when Feed fails, since that path
  // returns early.
  uint64_t consumed = 0;
};

// Decodes `body` fed in pieces of `pieceSize` bytes, the way a body stream hands it over.
Outcome DecodeInPieces(std::string_view body, size_t pieceSize,
                       size_t maxDepth = Decoder::kDefaultMaxDepth) {
  Outcome outcome;
  // The targets write into the strings inside outcome, so outcome is declared first and must stay
  // in place while the decoder is fed.
  const std::array<TextField, 2> fields = {{{"username", TextTarget(outcome.form.username)},
                                            {"password", TextTarget(outcome.form.password)}}};
  Decoder decoder(fields, maxDepth);
  // pieceSize must not be 0, or the loop would not advance. substr shortens the last piece to what
  // is left, and an empty body skips the loop and goes straight to Finish.
  for (size_t at = 0; at < body.size(); at += pieceSize) {
    auto progress = decoder.Feed(body.substr(at, pieceSize));
    if (!progress) {
      outcome.error = progress.error().Text();
      return outcome;
    }
    // Feeding stops here, so with small pieces the decoder does not see most of the trailing text,
    // while with the largest size it gets that text in the same piece and must stop by itself.
    if (*progress == Decoder::Progress::kComplete) {
      outcome.consumed = decoder.Offset();
      return outcome;
    }
  }
  // Reached when the body ends before Feed reports completion, as with an empty or truncated body;
  // Finish then supplies the end-of-input error.
  auto finished = decoder.Finish();
  if (!finished) outcome.error = finished.error().Text();
  outcome.consumed = decoder.Offset();
  return outcome;
}

// Every case is decoded whole and in pieces of 1, 2, 3 and 7 bytes: the result must not
// depend on where the stream is cut.
constexpr std::array<size_t, 5> kPieceSizes = {1, 2, 3, 7, 1 << 20};

// The strings may hold NUL bytes and malformed UTF-8, and name serves only to label a failed
// check.
struct SuccessCase {
  std::string name;
  std::string body;
  std::string username;
  std::string password;
};

TEST(DecoderTest, DecodesTheFormFields) {
  // Some literals are split after a hex escape because \x takes in as many hex digits as follow:
  // the "e" of "ername" would join \xBF. Text with a NUL gets an explicit length, or the string
  // would end there. In the surrogate pair row, D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
  // U+1F600, whose UTF-8 is F0 9F 98 80. In the row replaced byte by byte, FF, E2, 82 and C3 each
  // yield one U+FFFD, while the "z" between them survives.
  const SuccessCase cases[] = {
      {"both fields", R"({"username": "ann", "password": "s3cret"})", "ann", "s3cret"},
      {"empty object", "{}", "", ""},
      {"null", "null", "", ""},
      {"whitespace around", " \t\r\n{ \"username\" : \"a\" } ", "a", ""},
      {"keys in any case", R"({"USERNAME": "a", "PassWord": "b"})", "a", "b"},
      {"long s and kelvin sign fold",
       "{\"u\xC5\xBF"
       "ername\": \"a\"}",
       "a", ""},
      {"escaped key", R"({"user\u006eame": "a"})", "a", ""},
      {"later duplicate wins", R"({"username": "a", "UserName": "b"})", "b", ""},
      {"matched null empties", R"({"username": "a", "username": null})", "", ""},
      {"unknown keys skipped",
       R"({"x": [1, -2.5e+3, 0, 0.1E2, true, false, null, {"username": "no"}, []], )"
       R"("username": "a", "y": {"z": {}}, "w": "\u0041"})",
       "a", ""},
      {"nested keys never match", R"({"username": "a", "x": {"username": "b", "password": 5}})",
       "a", ""},
      {"prefix of a key does not match", R"({"user": "a", "usernames": "b"})", "", ""},
      {"escapes", R"({"username": "\"\\\/\b\f\n\r\t\u00e9\u20ac"})",
       "\"\\/\b\f\n\r\t\xC3\xA9\xE2\x82\xAC", ""},
      {"surrogate pair", R"({"username": "\ud83d\ude00"})", "\xF0\x9F\x98\x80", ""},
      {"lone high surrogate", R"({"username": "\ud800"})", "\xEF\xBF\xBD", ""},
      {"lone low surrogate", R"({"username": "\udc00x"})", "\xEF\xBF\xBDx", ""},
      {"high then text", R"({"username": "\ud800ab"})",
       "\xEF\xBF\xBD"
       "ab",
       ""},
      {"high then other escape", R"({"username": "\ud800\n"})", "\xEF\xBF\xBD\n", ""},
      {"high then high then low", R"({"username": "\ud800\ud800\udc00"})",
       "\xEF\xBF\xBD\xF0\x90\x80\x80", ""},
      {"escaped nul", R"({"username": "a\u0000b"})", std::string("a\0b", 3), ""},
      {"valid utf-8 kept", "{\"username\": \"caf\xC3\xA9 \xF0\x9F\x98\x80\"}",
       "caf\xC3\xA9 \xF0\x9F\x98\x80", ""},
      {"invalid utf-8 replaced byte by byte", "{\"username\": \"a\xFF\xE2\x82z\xC3\"}",
       "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz\xEF\xBF\xBD", ""},
      {"encoded surrogate replaced", "{\"username\": \"\xED\xA0\x80\"}",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", ""},
      {"trailing text ignored", R"({"username": "a"} {"username": "b"} garbage)", "a", ""},
      {"null then text ignored", "nullx", "", ""},
      {"delete byte allowed", "{\"password\": \"\x7F\"}", "", "\x7F"},
  };
  for (const auto& c : cases) {
    for (size_t pieceSize : kPieceSizes) {
      Outcome outcome = DecodeInPieces(c.body, pieceSize);
      // These are EXPECT checks, so one bad row or piece size does not hide the results of the
      // others.
      EXPECT_EQ(outcome.error, "") << c.name << ", pieces of " << pieceSize;
      EXPECT_EQ(outcome.form.username, c.username) << c.name << ", pieces of " << pieceSize;
      EXPECT_EQ(outcome.form.password, c.password) << c.name << ", pieces of " << pieceSize;
    }
  }
}

TEST(DecoderTest, StopsAtTheEndOfTheFirstValue) {
  // The object takes 17 bytes, so consumed must be 17 even when a piece of 7 bytes reaches past
  // the brace to offset 21.
  const std::string body = R"({"username": "a"}   trailing)";
  for (size_t pieceSize : kPieceSizes) {
    EXPECT_EQ(DecodeInPieces(body, pieceSize).consumed, body.find('}') + 1) << pieceSize;
  }
  // Leading spaces count and trailing ones do not: two spaces plus the four letters of null make
  // 6.
  EXPECT_EQ(DecodeInPieces("  null  ", 1).consumed, 6u);
}

// The error is compared as a whole, so both the wording and the offset are part of the contract.
struct FailureCase {
  std::string name;
  std::string body;
  std::string error;
};

TEST(DecoderTest, RejectsWithTheProblemAndItsOffset) {
  // Offsets count from 0 over the whole body, not within a piece. They point at the offending
  // byte, at the first byte of a value of the wrong type, or at the body's length when it ends too
  // soon. In {"username": 5} the key fills offsets 1 to 10, the colon is at 11 and the number at
  // 13. A field error uses the name from the field table, so "Password" in the body is reported as
  // "password". In 01 the zero is already a complete number, so the 1 is reported as a byte after
  // the pair.
  const FailureCase cases[] = {
      {"empty body", "", "unexpected end of JSON input at offset 0"},
      {"only whitespace", " \n ", "unexpected end of JSON input at offset 3"},
      {"truncated object", R"({"username": "a")", "unexpected end of JSON input at offset 16"},
      {"truncated string", R"({"username": "a)", "unexpected end of JSON input at offset 15"},
      {"truncated literal", "nul", "unexpected end of JSON input at offset 3"},
      {"array", "[1, 2]", "expected an object or null, found an array at offset 0"},
      {"string", R"("text")", "expected an object or null, found a string at offset 0"},
      {"number", " 5", "expected an object or null, found a number at offset 1"},
      {"boolean", "true", "expected an object or null, found a boolean at offset 0"},
      {"garbage", "hello", "invalid character 'h' looking for beginning of value at offset 0"},
      {"number under matched key", R"({"username": 5})",
       "field \"username\" takes a string or null, found a number at offset 13"},
      {"boolean under matched key", R"({"Password": false})",
       "field \"password\" takes a string or null, found a boolean at offset 13"},
      {"object under matched key", R"({"username": {}})",
       "field \"username\" takes a string or null, found an object at offset 13"},
      {"array under matched key", R"({"username": []})",
       "field \"username\" takes a string or null, found an array at offset 13"},
      {"missing colon", R"({"username" "a"})",
       "invalid character '\"' after object key at offset 12"},
      {"trailing comma in object", R"({"a": 1,})",
       "invalid character '}' looking for beginning of object key string at offset 8"},
      {"unquoted key", "{a: 1}",
       "invalid character 'a' looking for beginning of object key string at offset 1"},
      {"missing comma", R"({"a": 1 "b": 2})",
       "invalid character '\"' after object key:value pair at offset 8"},
      {"trailing comma in array", R"({"a": [1,]})",
       "invalid character ']' looking for beginning of value at offset 9"},
      {"bad array separator", R"({"a": [1:]})",
       "invalid character ':' after array element at offset 8"},
      {"leading zero", R"({"a": 01})",
       "invalid character '1' after object key:value pair at offset 7"},
      {"bare minus", R"({"a": -})", "invalid character '}' in numeric literal at offset 7"},
      {"bare point", R"({"a": 1.})",
       "invalid character '}' after decimal point in numeric literal at offset 8"},
      {"bare exponent", R"({"a": 1e+})",
       "invalid character '}' in exponent of numeric literal at offset 9"},
      {"misspelt literal", R"({"a": nulL})",
       "invalid character 'L' in literal null (expecting 'l') at offset 9"},
      {"control byte in string", "{\"a\": \"x\ny\"}",
       "invalid byte 0x0a in string literal at offset 8"},
      {"unknown escape", R"({"a": "\x"})",
       "invalid character 'x' in string escape code at offset 8"},
      {"bad hex digit", R"({"username": "\u12G4"})",
       "invalid character 'G' in \\u hexadecimal character escape at offset 18"},
      {"bad escape after high surrogate", R"({"username": "\ud800\q"})",
       "invalid character 'q' in string escape code at offset 21"},
      {"invalid top-level byte", "\x01",
       "invalid byte 0x01 looking for beginning of value at offset 0"},
      {"bad value in unknown key", R"({"a": x})",
       "invalid character 'x' looking for beginning of value at offset 6"},
  };
  for (const auto& c : cases) {
    for (size_t pieceSize : kPieceSizes) {
      EXPECT_EQ(DecodeInPieces(c.body, pieceSize).error, c.error)
          << c.name << ", pieces of " << pieceSize;
    }
  }
}

TEST(DecoderTest, BoundsTheNestingDepth) {
  // The object itself is one level, so nine arrays inside it reach the limit of 10 exactly and
  // must pass.
  const std::string deep = "{\"a\":" + std::string(9, '[') + std::string(9, ']') + "}";
  EXPECT_EQ(DecodeInPieces(deep, 1 << 20, 10).error, "");
  // The tenth array would be level 11. The prefix takes five bytes, so its bracket stands at 5 + 9
  // = 14.
  const std::string tooDeep = "{\"a\":" + std::string(10, '[') + std::string(10, ']') + "}";
  EXPECT_EQ(DecodeInPieces(tooDeep, 1 << 20, 10).error,
            "nesting deeper than 10 levels at offset 14");
  // The default bound holds against a hostile stream far deeper than any stack.
  const std::string hostile = "{\"a\":" + std::string(1 << 20, '[');
  // The object and 9999 arrays fill the default limit through offset 10003, and the next bracket
  // fails at 10004. That lies in the third piece of 4096 bytes, so the depth count must carry over
  // between pieces.
  EXPECT_EQ(DecodeInPieces(hostile, 4096).error,
            "nesting deeper than 10000 levels at offset 10004");
}

// An error is final: later calls must report it again and not start afresh.
TEST(DecoderTest, KeepsFailingAfterAnError) {
  std::string username;
  const std::array<TextField, 1> fields = {{{"username", TextTarget(username)}}};
  Decoder decoder(fields);
  ASSERT_FALSE(decoder.Feed("[").has_value());
  // An empty object is a valid body for a new decoder, so a failure here can come only from the
  // state the first call left.
  auto again = decoder.Feed("{}");
  ASSERT_FALSE(again.has_value());
  // The same text and offset as the first error would give, unmoved by the second piece.
  EXPECT_EQ(again.error().Text(), "expected an object or null, found an array at offset 0");
  EXPECT_FALSE(decoder.Finish().has_value());
}

}  // namespace
}  // namespace platform::json
