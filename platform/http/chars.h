#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/text/ascii.h"
#include "platform/text/byte_table.h"
#include "platform/text/swar.h"

// Character classes of HTTP/1.1 messages, as tables: the parser looks up every byte it reads.
namespace platform::http::detail {

enum CharClass : unsigned char {
  kTokenChar = 1,       // tchar of a token: letters, digits and "!#$%&'*+-.^_`|~"
  kTargetChar = 2,      // a byte of a request target: visible ASCII and bytes from 0x80
  kFieldValueChar = 4,  // a byte of a field value: visible ASCII, bytes from 0x80, space, tab
  kUpperChar = 8,       // "A" to "Z"
  kLowerChar = 16,      // "a" to "z"
  kHyphenChar = 32,     // "-"
  kHostChar = 64,       // a byte of a host name: letters, digits, "-._~" and "!$&'()*+,;="
};

inline constexpr auto kCharClasses = text::ByteTable<unsigned char>()
                                         .With(0x21, 0x7E, kTargetChar | kFieldValueChar)
                                         .With(0x80, 0xFF, kTargetChar | kFieldValueChar)
                                         .With(" \t", kFieldValueChar)
                                         .With('a', 'z', kTokenChar | kLowerChar | kHostChar)
                                         .With('A', 'Z', kTokenChar | kUpperChar | kHostChar)
                                         .With('0', '9', kTokenChar | kHostChar)
                                         .With("-", kHyphenChar)
                                         .With("!#$%&'*+-.^_`|~", kTokenChar)
                                         .With("-._~!$&'()*+,;=", kHostChar);

inline bool Is(CharClass charClass, char c) { return (kCharClasses[c] & charClass) != 0; }

// The length of the longest prefix of `text` whose bytes are all of `charClass`.
inline size_t SpanOf(CharClass charClass, std::string_view text) {
  size_t n = 0;
  while (n < text.size() && Is(charClass, text[n])) ++n;
  return n;
}

// Eight bytes at a time, for the long runs of targets and field values.
namespace swar = text::swar;

// The length of the longest prefix of `text` that may stand in a request target.
inline size_t TargetSpan(std::string_view text) {
  size_t n = 0;
  for (; n + 8 <= text.size(); n += 8) {
    uint64_t word = swar::Load(text.data() + n);
    uint64_t marks = swar::BytesBelow(word, 0x21) | swar::BytesEqual(word, 0x7f);
    if (marks != 0) return n + swar::FirstMarked(marks);
  }
  while (n < text.size() && Is(kTargetChar, text[n])) ++n;
  return n;
}

// The length of the longest prefix of `text` that may stand in a field value: it ends at a
// control byte other than a tab (the CR of the line end, usually), or at DEL.
inline size_t FieldValueSpan(std::string_view text) {
  size_t n = 0;
  while (n + 8 <= text.size()) {
    uint64_t word = swar::Load(text.data() + n);
    uint64_t marks = swar::BytesBelow(word, 0x20) | swar::BytesEqual(word, 0x7f);
    if (marks == 0) {
      n += 8;
      continue;
    }
    n += swar::FirstMarked(marks);
    if (text[n] != '\t') return n;
    ++n;
  }
  while (n < text.size() && Is(kFieldValueChar, text[n])) ++n;
  return n;
}

inline bool IsOws(char c) { return c == ' ' || c == '\t'; }

// `text` without the spaces and tabs at its ends.
inline std::string_view TrimOws(std::string_view text) {
  while (!text.empty() && IsOws(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsOws(text.back())) text.remove_suffix(1);
  return text;
}

using text::EqualsIgnoreCase;
using text::IsDigit;
using text::ToLower;
using text::ToUpper;

}  // namespace platform::http::detail
