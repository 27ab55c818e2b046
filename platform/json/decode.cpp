/*
 * Runs a state machine over the stream: Feed calls step until the piece is used up, the value ends
 * or an error is stored, and step hands the work to the string decoder, the literal matcher,
 * stepNumber or stepStructure according to state_. What is needed to resume is kept in members, so
 * a piece may end inside a key, a literal or a number. The stack of open containers decides what
 * may follow a value, and its depth tells whether a key can name a field.
 */
#include "platform/json/decode.h"

#include <algorithm>
#include <string>

#include "platform/text/ascii.h"

namespace platform::json {
namespace {

constexpr uint8_t kObject = 0;
constexpr uint8_t kArray = 1;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
using text::IsDigit;
using text::ToLower;

// The kind of JSON value that begins with `c`, for error texts; empty when none does.
std::string_view KindOf(char c) {
  switch (c) {
    case '{':
      return "an object";
    case '[':
      return "an array";
    case '"':
      return "a string";
    case 't':
    case 'f':
      return "a boolean";
    case 'n':
      return "null";
    default:
      return c == '-' || IsDigit(c) ? "a number" : "";
  }
}

// `c` as an error text shows it: "character 'x'" when printable ASCII, else "byte 0xNN".
std::string Describe(char c) {
  // Where char is signed, bytes from 0x80 up are negative; the cast makes the range test and the
  // shift work on 0 to 255.
  auto b = static_cast<unsigned char>(c);
  if (b >= 0x20 && b < 0x7F) return std::string("character '") + c + "'";
  return std::string("byte 0x") + text::HexDigit(b >> 4) + text::HexDigit(b & 0xF);
}

// Whether `key`, decoded, equals the ASCII `name` under Unicode simple case folding. Besides
// the ASCII letters, only U+017F (long s) and U+212A (Kelvin sign) fold to ASCII.
bool FoldedEqual(std::string_view key, std::string_view name) {
  // i counts bytes of the key and j characters of the name, since one folded letter may take two
  // or three bytes: the Kelvin sign followed by "ey" is five bytes and matches "key".
  size_t j = 0;
  for (size_t i = 0; i < key.size(); ++j) {
    char folded;
    if (key.substr(i).starts_with("\xC5\xBF")) {
      folded = 's';
      i += 2;
    } else if (key.substr(i).starts_with("\xE2\x84\xAA")) {
      folded = 'k';
      i += 3;
    } else {
      folded = ToLower(key[i]);
      i += 1;
    }
    if (j >= name.size() || folded != ToLower(name[j])) return false;
  }
  // Refuses a key that is only a beginning of the name, such as "use" for "user".
  return j == name.size();
}

size_t KeyLimit(std::span<const TextField> fields) {
  size_t longest = 0;
  for (const auto& field : fields) longest = std::max(longest, field.key.size());
  // A folded ASCII letter may come from up to three bytes (U+212A).
  return 3 * longest;
}

}  // namespace

void Decoder::KeyBuffer::append(const char* data, size_t size) {
  // One byte beyond the limit is kept as the mark of a key that is too long: with a limit of 24, a
  // key of 30 bytes is stored as 25 and Complete turns false. The text never exceeds limit_ + 1,
  // so the subtraction cannot wrap.
  size_t room = limit_ + 1 - text_.size();
  text_.append(data, std::min(size, room));
}

Decoder::Decoder(std::span<const TextField> fields, size_t maxDepth)
    : fields_(fields), maxDepth_(maxDepth), key_(KeyLimit(fields)) {}

std::expected<Decoder::Progress, Error> Decoder::Feed(std::string_view piece) {
  size_t pos = 0;
  while (!error_ && state_ != State::kDone && pos < piece.size()) step(piece, pos);
  // Moves on only after the loop, because step adds pos to offset_ as the start of the piece.
  offset_ += pos;
  if (error_) return std::unexpected(*error_);
  return state_ == State::kDone ? Progress::kComplete : Progress::kNeedMore;
}

std::expected<void, Error> Decoder::Finish() {
  // A stream that is empty or holds only whitespace is still in kTop and fails here too.
  if (!error_ && state_ != State::kDone) {
    errorOffset_ = offset_;
    fail("unexpected end of JSON input");
  }
  if (error_) return std::unexpected(*error_);
  return {};
}

void Decoder::step(std::string_view piece, size_t& pos) {
  // Taken before any byte is consumed, because stepStructure advances pos before it judges the
  // byte. With offset_ 10 and pos 2, an error names offset 12.
  errorOffset_ = offset_ + pos;
  switch (state_) {
    case State::kString:
      switch (string_.Decode(piece, pos)) {
        case StringLiteral::Status::kNeedMore:
          return;
        case StringLiteral::Status::kInvalid:
          // One Decode call can pass many bytes, so the offset is taken again where it stopped.
          errorOffset_ = offset_ + pos;
          return failOnByte(piece[pos], string_.Problem());
        case StringLiteral::Status::kClosed:
          if (stringIsKey_) {
            state_ = State::kColon;
          } else {
            endValue();
          }
          return;
      }
      return;
    case State::kLiteral:
      if (piece[pos] != literal_.front()) {
        std::string where =
            "in literal " + std::string(literalName_) + " (expecting '" + literal_.front() + "')";
        return failOnByte(piece[pos], where);
      }
      ++pos;
      literal_.remove_prefix(1);
      if (literal_.empty()) endValue();
      return;
    case State::kNumberSign:
    case State::kNumberZero:
    case State::kNumberInteger:
    case State::kNumberPoint:
    case State::kNumberFraction:
    case State::kNumberExponent:
    case State::kNumberExponentSign:
    case State::kNumberExponentDigits:
      return stepNumber(piece, pos);
    default:
      return stepStructure(piece[pos], pos);
  }
}

void Decoder::stepNumber(std::string_view piece, size_t& pos) {
  char c = piece[pos];
  switch (state_) {
    case State::kNumberSign:
      if (!IsDigit(c)) return failOnByte(c, "in numeric literal");
      // No digit may follow a leading zero: in "[01]" the number ends after 0, and the array then
      // rejects the 1.
      state_ = c == '0' ? State::kNumberZero : State::kNumberInteger;
      ++pos;
      return;
    case State::kNumberPoint:
      if (!IsDigit(c)) return failOnByte(c, "after decimal point in numeric literal");
      state_ = State::kNumberFraction;
      ++pos;
      return;
    case State::kNumberExponent:
      if (c == '+' || c == '-') {
        state_ = State::kNumberExponentSign;
        ++pos;
        return;
      }
      [[fallthrough]];
    case State::kNumberExponentSign:
      if (!IsDigit(c)) return failOnByte(c, "in exponent of numeric literal");
      state_ = State::kNumberExponentDigits;
      ++pos;
      return;
    default:
      break;
  }
  // The states in which the number may end: more digits, or the part that may follow them.
  if (state_ != State::kNumberZero) {
    while (pos < piece.size() && IsDigit(piece[pos])) ++pos;
    // The number may go on in the next piece, so the state stays as it is.
    if (pos == piece.size()) return;
    c = piece[pos];
  }
  // A point is taken only after the integer part; in "1.2.3" the second one ends the number and is
  // refused by the container.
  if (c == '.' && (state_ == State::kNumberZero || state_ == State::kNumberInteger)) {
    state_ = State::kNumberPoint;
    ++pos;
  } else if ((c == 'e' || c == 'E') && state_ != State::kNumberExponentDigits) {
    state_ = State::kNumberExponent;
    ++pos;
  } else {
    // Numbers only occur inside a container, whose grammar judges the byte after them.
    endValue();
  }
}

void Decoder::stepStructure(char c, size_t& pos) {
  if (IsSpace(c)) {
    ++pos;
    return;
  }
  // An array's first element is read from its own first byte; every other step consumes
  // the byte it looks at.
  if (state_ == State::kElementOrEnd && c != ']') {
    state_ = State::kValue;
    return;
  }
  ++pos;
  switch (state_) {
    case State::kTop:
      return startTop(c);
    case State::kValue:
      return startValue(c);
    case State::kKeyOrEnd:
      // Only an object that has just opened may close here. After a comma the state is kKey, so
      // "{"a":1,}" fails on the brace.
      if (c == '}') return pop();
      [[fallthrough]];
    case State::kKey:
      if (c != '"') return failOnByte(c, "looking for beginning of object key string");
      key_.clear();
      return startString(TextTarget(key_), true);
    case State::kColon:
      if (c != ':') return failOnByte(c, "after object key");
      // A depth of 1 means that only the outer object is open. Keys further in give nullopt, so
      // their values are checked and dropped.
      valueField_ = stack_.size() == 1 ? matchKey() : std::nullopt;
      state_ = State::kValue;
      return;
    case State::kElementOrEnd:
      // Here c can only be ']', since other bytes left through the switch to kValue above.
      return pop();
    case State::kAfterValue: {
      bool inObject = stack_.back() == kObject;
      if (c == ',') {
        state_ = inObject ? State::kKey : State::kValue;
        return;
      }
      if (c == (inObject ? '}' : ']')) return pop();
      return failOnByte(c, inObject ? "after object key:value pair" : "after array element");
    }
    default:
      return;  // the other states are stepped elsewhere
  }
}

void Decoder::startTop(char c) {
  if (c == '{') return push(kObject);
  if (c == 'n') return startLiteral("null");
  std::string_view kind = KindOf(c);
  if (kind.empty()) return failOnByte(c, "looking for beginning of value");
  fail("expected an object or null, found " + std::string(kind));
}

void Decoder::startValue(char c) {
  if (valueField_) {
    const TextField& field = fields_[*valueField_];
    // Reset at once, so that the field applies to this one value and not to the next.
    valueField_.reset();
    if (c == '"' || c == 'n') {
      // The old text goes at the first byte of the new value, before the rest is known to be
      // valid; an error later in the string does not bring it back.
      field.value.Clear();
      return c == '"' ? startString(field.value, false) : startLiteral("null");
    }
    std::string_view kind = KindOf(c);
    if (kind.empty()) return failOnByte(c, "looking for beginning of value");
    // For {"name":5} with a field "name", the text ends in "found a number at offset 8".
    return fail("field \"" + std::string(field.key) + "\" takes a string or null, found " +
                std::string(kind));
  }
  switch (c) {
    case '"':
      return startString(TextTarget(), false);
    case '{':
      return push(kObject);
    case '[':
      return push(kArray);
    case 't':
      return startLiteral("true");
    case 'f':
      return startLiteral("false");
    case 'n':
      return startLiteral("null");
    case '-':
      state_ = State::kNumberSign;
      return;
    case '0':
      state_ = State::kNumberZero;
      return;
    default:
      if (!IsDigit(c)) return failOnByte(c, "looking for beginning of value");
      state_ = State::kNumberInteger;
  }
}

void Decoder::startString(TextTarget out, bool isKey) {
  string_.Begin(out);
  stringIsKey_ = isKey;
  state_ = State::kString;
}

void Decoder::startLiteral(std::string_view name) {
  literalName_ = name;
  // The caller has already consumed the first letter, so "null" leaves "ull" to match. Both views
  // must outlive the pieces in between, which holds for the string constants passed here.
  literal_ = name.substr(1);
  state_ = State::kLiteral;
}

void Decoder::push(uint8_t container) {
  // Checked before the push: with maxDepth_ 2, the second container opens and a third inside it
  // fails.
  if (stack_.size() >= maxDepth_) {
    return fail("nesting deeper than " + std::to_string(maxDepth_) + " levels");
  }
  stack_.push_back(container);
  state_ = container == kObject ? State::kKeyOrEnd : State::kElementOrEnd;
}

// Reached only from states that have a container open, so the stack is not empty. The closed
// container counts as a finished value of the one around it.
void Decoder::pop() {
  stack_.pop_back();
  endValue();
}

void Decoder::endValue() { state_ = stack_.empty() ? State::kDone : State::kAfterValue; }

std::optional<size_t> Decoder::matchKey() const {
  if (!key_.Complete()) return std::nullopt;
  // Fields are tried in order, so the first wins if two keys fold alike.
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (FoldedEqual(key_.View(), fields_[i].key)) return i;
  }
  return std::nullopt;
}

void Decoder::fail(std::string text) {
  // Storing the error is what stops Feed's loop and makes later calls return it, so callers must
  // return without further work.
  error_.emplace(text + " at offset " + std::to_string(errorOffset_));
}

void Decoder::failOnByte(char c, std::string_view where) {
  fail("invalid " + Describe(c) + " " + std::string(where));
}

}  // namespace platform::json
