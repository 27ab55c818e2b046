#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/json/string_literal.h"
#include "platform/json/text_target.h"

namespace platform::json {

// One named text field of the record a Decoder fills.
struct TextField {
  std::string_view key;  // ASCII; object keys match it without regard to letter case
  TextTarget value;
};

// Decodes the first JSON value of a byte stream into a record of text fields, fed piece by
// piece as the stream arrives (RFC 8259 grammar):
//  - Leading whitespace is skipped. The value must be an object or null; null leaves every
//    field as it was. Nothing after the value is looked at.
//  - A key of the object matches a field when the two are equal after Unicode simple case
//    folding (so "UserName" and "USERNAME" match "username"); keys of nested objects never
//    match. A matched key's string value replaces the field's text (so a later duplicate
//    wins) and its null empties the field; any other kind of value under a matched key is an
//    error. Values under other keys are checked against the grammar and dropped.
//  - Strings are decoded as StringLiteral describes (U+FFFD for invalid UTF-8 and unpaired
//    surrogate escapes).
//  - Objects and arrays nest no deeper than `maxDepth`, the outer object counting as 1.
// An error text names the problem and the offset in the stream of the byte that shows it
// (the length of the stream when it ended too early), e.g. "invalid character '}' after
// object key at offset 12". Memory held: the field values in their targets, the longest key
// that could match, and one byte per open object or array; never the stream itself.
//
// Use: Feed each piece as it is read until Feed reports kComplete (then stop reading) or
// fails; when the stream ends first, Finish gives the result:
//   Decoder decoder(fields);
//   for (;;) {
//     read a piece; at the end of the stream: return decoder.Finish();
//     auto progress = decoder.Feed(piece);
//     if (!progress) return the error;
//     if (*progress == Decoder::Progress::kComplete) return success;
//   }
// Not thread-safe. The fields and their targets must outlive the decoder.
class Decoder {
 public:
  static constexpr size_t kDefaultMaxDepth = 10000;

  enum class Progress { kNeedMore, kComplete };

  explicit Decoder(std::span<const TextField> fields, size_t maxDepth = kDefaultMaxDepth);

  // Decodes the next piece of the stream. kComplete once the first value has ended (the rest
  // of this piece and any later one is ignored); kNeedMore when every byte was consumed and
  // the value goes on. After an error every later call returns that error again.
  [[nodiscard]] std::expected<Progress, Error> Feed(std::string_view piece);

  // Ends the stream: success when the value is complete, else the error of the input that
  // ended too early (or the error met before).
  [[nodiscard]] std::expected<void, Error> Finish();

  // Bytes of the stream consumed so far.
  uint64_t Offset() const { return offset_; }

 private:
  enum class State : uint8_t {
    kTop,            // before the first value
    kValue,          // before a value inside the object
    kKeyOrEnd,       // after "{"
    kKey,            // after "," in an object
    kColon,          // after a key
    kElementOrEnd,   // after "["
    kAfterValue,     // after a value inside an object or array
    kString,         // inside a key or string value
    kLiteral,        // inside true, false or null
    kNumberSign,     // after "-"
    kNumberZero,     // after a leading "0"
    kNumberInteger,  // inside the integer digits
    kNumberPoint,    // after "."
    kNumberFraction,
    kNumberExponent,  // after "e" or "E"
    kNumberExponentSign,
    kNumberExponentDigits,
    kDone,
  };

  // A key, decoded, kept up to the longest text that could still match a field.
  class KeyBuffer {
   public:
    explicit KeyBuffer(size_t limit) : limit_(limit) { text_.reserve(limit + 1); }
    void clear() { text_.clear(); }
    void append(const char* data, size_t size);
    // False when the key was longer than the limit.
    bool Complete() const { return text_.size() <= limit_; }
    std::string_view View() const { return text_; }

   private:
    size_t limit_;
    std::string text_;
  };

  // Consumes what it decodes of `piece` from `pos` on: at least one byte, or none when it
  // only changed state or failed.
  void step(std::string_view piece, size_t& pos);
  void stepNumber(std::string_view piece, size_t& pos);
  void stepStructure(char c, size_t& pos);
  void startTop(char c);
  void startValue(char c);
  void startString(TextTarget out, bool isKey);
  void startLiteral(std::string_view name);
  void push(uint8_t container);
  void pop();
  // After a value: the outer container goes on, or the first value is complete.
  void endValue();
  std::optional<size_t> matchKey() const;
  void fail(std::string text);
  void failOnByte(char c, std::string_view where);

  std::span<const TextField> fields_;
  size_t maxDepth_;
  State state_ = State::kTop;
  std::vector<uint8_t> stack_;        // the open objects and arrays, outermost first
  std::optional<size_t> valueField_;  // the field that the next value goes into
  StringLiteral string_;
  bool stringIsKey_ = false;
  KeyBuffer key_;
  std::string_view literal_;      // the letters of true, false or null still to come
  std::string_view literalName_;  // that literal in full
  uint64_t offset_ = 0;           // of the first byte of the current piece
  uint64_t errorOffset_ = 0;      // of the byte being looked at, for error texts
  std::optional<Error> error_;
};

}  // namespace platform::json
