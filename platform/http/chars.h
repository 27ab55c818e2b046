#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// Character classes of HTTP/1.1 messages, as tables: the parser looks up every byte it reads.
namespace platform::http::detail {

enum CharClass : unsigned char {
  kTokenChar = 1,       // tchar of a token: letters, digits and "!#$%&'*+-.^_`|~"
  kTargetChar = 2,      // a byte of a request target: visible ASCII and bytes from 0x80
  kFieldValueChar = 4,  // a byte of a field value: visible ASCII, bytes from 0x80, space, tab
};

inline constexpr std::array<unsigned char, 256> kCharClasses = [] {
  std::array<unsigned char, 256> table{};
  for (int c = 0x21; c < 0x7f; ++c) table[c] |= kTargetChar | kFieldValueChar;
  for (int c = 0x80; c < 0x100; ++c) table[c] |= kTargetChar | kFieldValueChar;
  table[' '] |= kFieldValueChar;
  table['\t'] |= kFieldValueChar;
  for (int c = 'a'; c <= 'z'; ++c) table[c] |= kTokenChar;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] |= kTokenChar;
  for (int c = '0'; c <= '9'; ++c) table[c] |= kTokenChar;
  for (unsigned char c : std::string_view("!#$%&'*+-.^_`|~")) table[c] |= kTokenChar;
  return table;
}();

inline bool Is(CharClass charClass, char c) {
  return (kCharClasses[static_cast<unsigned char>(c)] & charClass) != 0;
}

// The length of the longest prefix of `text` whose bytes are all of `charClass`.
inline size_t SpanOf(CharClass charClass, std::string_view text) {
  size_t n = 0;
  while (n < text.size() && Is(charClass, text[n])) ++n;
  return n;
}

inline bool IsOws(char c) { return c == ' ' || c == '\t'; }

// `text` without the spaces and tabs at its ends.
inline std::string_view TrimOws(std::string_view text) {
  while (!text.empty() && IsOws(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsOws(text.back())) text.remove_suffix(1);
  return text;
}

inline char ToLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
inline char ToUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// ASCII case-insensitive equality.
inline bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ToLower(a[i]) != ToLower(b[i])) return false;
  }
  return true;
}

}  // namespace platform::http::detail
