#include "platform/json/string_literal.h"

#include "platform/text/ascii.h"
#include "platform/text/byte_table.h"
#include "platform/text/swar.h"
#include "platform/text/utf8.h"

namespace platform::json {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

enum ByteClass : uint8_t { kPlain, kQuote, kBackslash, kControl, kHigh };

// Must agree with the word test in SkipPlain, since either may find the byte that ends a run. 0x7F
// is special in neither, so it passes as text.
constexpr auto kByteClass = text::ByteTable<ByteClass>()
                                .With(0x00, 0x1F, kControl)
                                .With("\"", kQuote)
                                .With("\\", kBackslash)
                                .With(0x80, 0xFF, kHigh);

// The position of the first byte from `i` on that is not kPlain, or `size`.
size_t SkipPlain(const unsigned char* bytes, size_t i, size_t size) {
  using namespace text::swar;
  // The bound keeps the eight-byte load inside the input; up to seven bytes left at the end go
  // through the table instead.
  for (; i + 8 <= size; i += 8) {
    uint64_t word = Load(reinterpret_cast<const char*>(bytes + i));
    uint64_t special = AsciiBytesBelow(word, 0x20) | AsciiBytesEqual(word, '"') |
                       AsciiBytesEqual(word, '\\') | BytesFrom(word, 0x80);
    if (special != 0) return i + FirstMarked(special);
  }
  while (i < size && kByteClass[bytes[i]] == kPlain) ++i;
  return i;
}

bool IsShortEscape(char c) {
  return c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' ||
         c == 't';
}

bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

// unit_ and hexDigits_ need no reset here, because they are zeroed on each entry to kHex.
void StringLiteral::Begin(TextTarget out) {
  out_ = out;
  phase_ = Phase::kText;
  high_ = 0;
  partialLength_ = 0;
}

StringLiteral::Status StringLiteral::Decode(std::string_view in, size_t& pos) {
  while (pos < in.size()) {
    char c = in[pos];
    switch (phase_) {
      case Phase::kText: {
        Status status = decodeText(in, pos);
        // kNeedMore has two meanings here. With the phase still kText the piece is used up; with
        // kEscape decodeText stopped just after a backslash, and the loop goes on with the byte
        // that follows.
        if (status != Status::kNeedMore || phase_ == Phase::kText) return status;
        break;
      }
      case Phase::kEscape:
        if (c == 'u') {
          phase_ = Phase::kHex;
          unit_ = 0;
          hexDigits_ = 0;
        } else if (IsShortEscape(c)) {
          decodeEscape(c);
          phase_ = Phase::kText;
        } else {
          // pos is not advanced, so it still points at the offending byte, as Decode promises for
          // kInvalid.
          return invalid("in string escape code");
        }
        ++pos;
        break;
      case Phase::kHex: {
        int digit = text::HexValue(c);
        if (digit < 0) return invalid("in \\u hexadecimal character escape");
        unit_ = unit_ << 4 | static_cast<uint32_t>(digit);
        ++pos;
        // decodeCodeUnit also picks the next phase: kAfterHigh when the unit is a high surrogate,
        // otherwise kText.
        if (++hexDigits_ == 4) decodeCodeUnit(unit_);
        break;
      }
      case Phase::kAfterHigh:
        if (c == '\\') {
          phase_ = Phase::kAfterHighBackslash;
          ++pos;
        } else {
          // The high surrogate stands alone; the byte is ordinary text.
          out_.Append(kReplacement);
          // pos stays put, so the next round reads the same byte as text; a quote here still
          // closes the literal.
          high_ = 0;
          phase_ = Phase::kText;
        }
        break;
      case Phase::kAfterHighBackslash:
        if (c == 'u') {
          phase_ = Phase::kHex;
          unit_ = 0;
          hexDigits_ = 0;
          ++pos;
        } else {
          // Another kind of escape follows the lone high surrogate.
          out_.Append(kReplacement);
          high_ = 0;
          phase_ = Phase::kEscape;
        }
        break;
    }
  }
  return Status::kNeedMore;
}

StringLiteral::Status StringLiteral::decodeText(std::string_view in, size_t& pos) {
  // Comes before run is set, because finishing a sequence from the last piece moves pos past bytes
  // that must not be appended again.
  if (partialLength_ > 0 && !finishPartial(in, pos)) return Status::kNeedMore;
  const auto* bytes = reinterpret_cast<const unsigned char*>(in.data());
  size_t run = pos;  // start of the plain bytes not yet handed to the target
  size_t i = pos;
  while ((i = SkipPlain(bytes, i, in.size())) < in.size()) {
    ByteClass cls = kByteClass[bytes[i]];
    if (cls == kHigh) {
      size_t length = 0;
      text::Utf8 check;
      // Text in other scripts runs from one sequence straight into the next.
      while ((check = text::CheckUtf8Sequence(in.substr(i), length)) == text::Utf8::kValid) {
        i += length;
        if (i == in.size() || bytes[i] < 0x80) break;
      }
      // Well-formed sequences stay in the current run: run is not moved, so they reach the target
      // in one Append with the plain text around them.
      if (check == text::Utf8::kValid) continue;
      out_.Append(in.substr(run, i - run));
      if (check == text::Utf8::kIncomplete) {
        // The sequence is cut by the end of the piece, so all that remains from i on is its
        // beginning. It is kept for finishPartial and counts as consumed.
        partialLength_ = in.size() - i;
        in.copy(partial_.data(), partialLength_, i);
        pos = in.size();
        return Status::kNeedMore;
      }
      out_.Append(kReplacement);
      // Only one byte is given up, and checking resumes at the next. For 0xE2 followed by "(" the
      // target gets U+FFFD and then "(".
      run = ++i;
      continue;
    }
    out_.Append(in.substr(run, i - run));
    pos = i;
    if (cls == kControl) return invalid("in string literal");
    if (cls == kQuote) {
      pos = i + 1;
      return Status::kClosed;
    }
    // A one-letter escape within this piece is decoded on the spot; others go step by step.
    if (i + 1 < in.size() && IsShortEscape(in[i + 1])) {
      // The letter u is not a short escape, so it falls through to the phases below, as do an
      // unknown letter and a backslash that ends the piece.
      decodeEscape(in[i + 1]);
      run = i += 2;
      continue;
    }
    pos = i + 1;
    phase_ = Phase::kEscape;
    return Status::kNeedMore;
  }
  out_.Append(in.substr(run, i - run));
  pos = i;
  return Status::kNeedMore;
}

bool StringLiteral::finishPartial(std::string_view in, size_t& pos) {
  while (partialLength_ > 0) {
    if (pos == in.size()) return false;
    // The new byte is only tried here: partialLength_ grows once the check has not rejected it.
    // With at most three bytes held, the index stays within the four of partial_.
    partial_[partialLength_] = in[pos];
    size_t length = 0;
    text::Utf8 check =
        text::CheckUtf8Sequence(std::string_view(partial_.data(), partialLength_ + 1), length);
    if (check == text::Utf8::kInvalid) {
      // The lead byte and the continuation bytes after it each stand alone; the new byte is
      // left for the ordinary path.
      for (size_t i = 0; i < partialLength_; ++i) out_.Append(kReplacement);
      partialLength_ = 0;
      return true;
    }
    ++pos;
    ++partialLength_;
    if (check == text::Utf8::kValid) {
      out_.Append(std::string_view(partial_.data(), partialLength_));
      partialLength_ = 0;
    }
  }
  return true;
}

void StringLiteral::decodeEscape(char c) {
  switch (c) {
    case 'b':
      c = '\b';
      break;
    case 'f':
      c = '\f';
      break;
    case 'n':
      c = '\n';
      break;
    case 'r':
      c = '\r';
      break;
    case 't':
      c = '\t';
      break;
    default:
      break;  // '"', '\\' and '/' stand for themselves
  }
  out_.Append(std::string_view(&c, 1));
}

// Called once four hex digits are in. The phase is set to kText first and changed only if this
// unit is a high surrogate, which must wait for its partner.
void StringLiteral::decodeCodeUnit(uint32_t unit) {
  phase_ = Phase::kText;
  if (high_ != 0) {
    if (IsLowSurrogate(unit)) {
      appendCodePoint(0x10000 + ((high_ - 0xD800) << 10) + (unit - 0xDC00));
      high_ = 0;
      return;
    }
    // Not a low half: the waiting high surrogate stands alone, and this unit is read afresh.
    out_.Append(kReplacement);
    high_ = 0;
  }
  if (IsHighSurrogate(unit)) {
    // A high surrogate is at least 0xD800, so 0 can mean that none is waiting.
    high_ = unit;
    phase_ = Phase::kAfterHigh;
  } else if (IsLowSurrogate(unit)) {
    out_.Append(kReplacement);
  } else {
    appendCodePoint(unit);
  }
}

// Surrogates never get here, and a joined pair is at most 0x10FFFF, so four bytes suffice.
// Example: 0x20AC takes the three-byte branch and becomes 0xE2 0x82 0xAC.
void StringLiteral::appendCodePoint(uint32_t codePoint) {
  std::array<char, 4> utf8{};
  size_t length = 0;
  if (codePoint < 0x80) {
    utf8[length++] = static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    utf8[length++] = static_cast<char>(0xC0 | codePoint >> 6);
    utf8[length++] = static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    utf8[length++] = static_cast<char>(0xE0 | codePoint >> 12);
    utf8[length++] = static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
    utf8[length++] = static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    utf8[length++] = static_cast<char>(0xF0 | codePoint >> 18);
    utf8[length++] = static_cast<char>(0x80 | (codePoint >> 12 & 0x3F));
    utf8[length++] = static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
    utf8[length++] = static_cast<char>(0x80 | (codePoint & 0x3F));
  }
  out_.Append(std::string_view(utf8.data(), length));
}

// Keeps only a view, so the argument must outlive this object's use of it; the callers pass string
// literals.
StringLiteral::Status StringLiteral::invalid(std::string_view problem) {
  problem_ = problem;
  return Status::kInvalid;
}

}  // namespace platform::json
