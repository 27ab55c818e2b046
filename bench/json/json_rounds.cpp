// Decodes the create forms of decode_bench.cpp and encodes strings of the same four kinds, a
// number of rounds (the first argument, 3 by default), for counting instructions, which stay
// steady where times do not:
//   valgrind --tool=callgrind json_rounds 3
//   valgrind --tool=callgrind json_rounds 1
// Half the difference of the two totals is the cost of one round.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/json/decode.h"
#include "platform/json/encode.h"

namespace {

constexpr size_t kBodySize = 1 << 20;
constexpr size_t kPieceSize = 16 << 10;

const std::array<std::string_view, 4> kUnits = {
    "abcdefghijklmnopqrstuvwxyz0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ",
    "caf\xC3\xA9 \xE2\x98\x83 na\xC3\xAFve \xF0\x9F\x98\x80 text ",
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0 ",
    R"(line one\nline two\t\"quoted\" \u00e9\u20ac \ud83d\ude00 plain text )"};

std::string MakeForm(std::string_view unit) {
  std::string text;
  while (text.size() < kBodySize / 3) text += unit;
  return "{\"username\": \"" + text + "\", \"note\": \"" + text + "\", \"password\": \"" + text +
         "\"}";
}

// The bytes decoded from `body`, fed in pieces.
size_t Decode(const std::string& body) {
  std::string username;
  std::string password;
  const std::array<platform::json::TextField, 2> fields = {
      {{"username", platform::json::TextTarget(username)},
       {"password", platform::json::TextTarget(password)}}};
  platform::json::Decoder decoder(fields);
  for (size_t at = 0; at < body.size(); at += kPieceSize) {
    auto progress = decoder.Feed(std::string_view(body).substr(at, kPieceSize));
    if (!progress) {
      std::fprintf(stderr, "%s\n", progress.error().Text().c_str());
      std::exit(1);
    }
    if (*progress == platform::json::Decoder::Progress::kComplete) break;
  }
  return username.size() + password.size();
}

// The bytes written for the prefixes of `unit`, each followed by a text with escapes.
size_t Encode(std::string_view unit) {
  size_t total = 0;
  std::string out;
  for (size_t i = 0; i < 2000; ++i) {
    out.clear();
    platform::json::AppendString(out, unit.substr(0, i % unit.size()));
    platform::json::AppendString(out, "\x01\xff\xC3\xA9 short");
    total += out.size();
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  long rounds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 3;
  std::array<std::string, 4> forms;
  for (size_t i = 0; i < kUnits.size(); ++i) forms[i] = MakeForm(kUnits[i]);
  size_t total = 0;
  for (long r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < forms.size(); ++i) total += Decode(forms[i]) + Encode(kUnits[i]);
  }
  std::printf("%zu\n", total);
}
