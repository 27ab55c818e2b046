#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/json/text_target.h"

namespace platform::json {

// Decodes the inside of one JSON string literal piece by piece, as its bytes arrive, into a
// TextTarget: escapes decoded, a surrogate pair escape joined into one code point, each
// unpaired surrogate escape and each byte that is not part of a well-formed UTF-8 sequence
// (RFC 3629) written as U+FFFD. Holds no more than an unfinished escape and at most three
// bytes of an unfinished UTF-8 sequence; the text goes to the target as it is decoded.
class StringLiteral {
 public:
  enum class Status {
    kNeedMore,  // every byte of the piece was consumed; the literal goes on
    kClosed,    // the closing quote was consumed
    kInvalid,   // the byte at the position is not allowed here; see Problem()
  };

  // Starts a literal just after its opening quote; its text goes to `out`.
  void Begin(TextTarget out);

  // Decodes `in` from `pos` on and advances `pos` past what it consumed: to the end of `in`
  // (kNeedMore), past the closing quote (kClosed), or to the offending byte (kInvalid).
  Status Decode(std::string_view in, size_t& pos);

  // Where in the literal the offending byte was, as an error text puts it ("in string
  // literal"); meaningful after kInvalid.
  std::string_view Problem() const { return problem_; }

 private:
  enum class Phase : uint8_t {
    kText,
    kEscape,              // after a backslash
    kHex,                 // inside the four digits of a \u escape
    kAfterHigh,           // after a high surrogate escape: a low one may follow
    kAfterHighBackslash,  // after a high surrogate escape and a backslash
  };

  Status decodeText(std::string_view in, size_t& pos);
  // Completes a UTF-8 sequence begun in an earlier piece; false while it is still open.
  bool finishPartial(std::string_view in, size_t& pos);
  void decodeEscape(char c);
  void decodeCodeUnit(uint32_t unit);
  void appendCodePoint(uint32_t codePoint);
  Status invalid(std::string_view problem);

  TextTarget out_;
  Phase phase_ = Phase::kText;
  uint32_t unit_ = 0;  // the \u code unit being read
  int hexDigits_ = 0;  // digits of it read so far
  uint32_t high_ = 0;  // a high surrogate waiting for its low half, 0 when none
  std::array<char, 4> partial_{};
  size_t partialLength_ = 0;
  std::string_view problem_;
};

}  // namespace platform::json
