#pragma once

// The create forms the JSON benchmarks decode: two long string values and an unknown key of the
// same kind between them, about 1 MiB in all, built from one of four kinds of text.

#include <array>
#include <string>
#include <string_view>

#include "platform/json/decode.h"

namespace jsonbench {

inline constexpr size_t kBodySize = 1 << 20;
inline constexpr size_t kPieceSize = 16 << 10;

// The unit of text each form repeats: ASCII, mixed UTF-8, CJK, escapes.
inline constexpr std::array<std::string_view, 4> kUnits = {
    "abcdefghijklmnopqrstuvwxyz0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ",
    "caf\xC3\xA9 \xE2\x98\x83 na\xC3\xAFve \xF0\x9F\x98\x80 text ",
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0 ",
    R"(line one\nline two\t\"quoted\" \u00e9\u20ac \ud83d\ude00 plain text )"};

inline std::string MakeForm(std::string_view unit) {
  std::string text;
  while (text.size() < kBodySize / 3) text += unit;
  return "{\"username\": \"" + text + "\", \"note\": \"" + text + "\", \"password\": \"" + text +
         "\"}";
}

// The form of kind `kind` (0 to 3), built once.
inline const std::string& Form(int kind) {
  static const std::array<std::string, 4> forms = {MakeForm(kUnits[0]), MakeForm(kUnits[1]),
                                                   MakeForm(kUnits[2]), MakeForm(kUnits[3])};
  return forms[kind];
}

// The end of the piece that starts at `at`: kPieceSize on, moved back to the start of a
// UTF-8 sequence (Boost.JSON 1.81's stream parser crashes on a sequence split between writes).
inline size_t PieceEnd(const std::string& body, size_t at) {
  size_t end = std::min(at + kPieceSize, body.size());
  while (end < body.size() && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80) --end;
  return end;
}

// Decodes `body` fed in pieces into `username` and `password`; the error's text, or empty.
inline std::string DecodeForm(const std::string& body, std::string& username,
                              std::string& password) {
  const std::array<platform::json::TextField, 2> fields = {
      {{"username", platform::json::TextTarget(username)},
       {"password", platform::json::TextTarget(password)}}};
  platform::json::Decoder decoder(fields);
  for (size_t at = 0, end; at < body.size(); at = end) {
    end = PieceEnd(body, at);
    auto progress = decoder.Feed(std::string_view(body).substr(at, end - at));
    if (!progress) return progress.error().Text();
    if (*progress == platform::json::Decoder::Progress::kComplete) break;
  }
  return "";
}

}  // namespace jsonbench
