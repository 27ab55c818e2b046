// Decoding speed of the create form: our streaming Decoder against Boost.JSON's stream parser
// on the same 1 MiB bodies, both fed in pieces of about 16 KiB as a request body arrives.
// Pieces end on a UTF-8 sequence boundary: Boost.JSON 1.81's stream parser crashes in
// value_stack::stack::append when a multi-byte sequence is split between two writes.
#include <benchmark/benchmark.h>

#include <array>
#include <boost/json/src.hpp>
#include <string>

#include "platform/json/decode.h"

namespace {

constexpr size_t kBodySize = 1 << 20;
constexpr size_t kPieceSize = 16 << 10;

// The end of the piece that starts at `at`: kPieceSize on, moved back to the start of a
// UTF-8 sequence.
size_t PieceEnd(const std::string& body, size_t at) {
  size_t end = std::min(at + kPieceSize, body.size());
  while (end < body.size() && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80) --end;
  return end;
}

// A form whose two values are long strings built from `unit`, about kBodySize bytes in all,
// with an unknown key of the same kind between them.
std::string MakeForm(std::string_view unit) {
  std::string text;
  while (text.size() < kBodySize / 3) text += unit;
  return "{\"username\": \"" + text + "\", \"note\": \"" + text + "\", \"password\": \"" + text +
         "\"}";
}

const std::string& Form(int kind) {
  static const std::array<std::string, 4> forms = {
      MakeForm("abcdefghijklmnopqrstuvwxyz0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ"),
      MakeForm("caf\xC3\xA9 \xE2\x98\x83 na\xC3\xAFve \xF0\x9F\x98\x80 text "),
      MakeForm("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0 "),
      MakeForm(R"(line one\nline two\t\"quoted\" \u00e9\u20ac \ud83d\ude00 plain text )"),
  };
  return forms[kind];
}

// Names the form and counts its bytes, for the MB/s column.
void Report(benchmark::State& state) {
  static constexpr std::array<const char*, 4> kLabels = {"ascii", "utf-8 mixed", "utf-8 cjk",
                                                         "escapes"};
  state.SetLabel(kLabels[state.range(0)]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Form(state.range(0)).size()));
}

void BM_Decoder(benchmark::State& state) {
  const std::string& body = Form(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string username;
    std::string password;
    const std::array<platform::json::TextField, 2> fields = {
        {{"username", platform::json::TextTarget(username)},
         {"password", platform::json::TextTarget(password)}}};
    platform::json::Decoder decoder(fields);
    for (size_t at = 0, end; at < body.size(); at = end) {
      end = PieceEnd(body, at);
      auto progress = decoder.Feed(std::string_view(body).substr(at, end - at));
      if (!progress) state.SkipWithError(progress.error().Text().c_str());
      if (!progress || *progress == platform::json::Decoder::Progress::kComplete) break;
    }
    benchmark::DoNotOptimize(username.data());
    benchmark::DoNotOptimize(password.data());
  }
  Report(state);
}
BENCHMARK(BM_Decoder)->DenseRange(0, 3);

void BM_BoostJsonStreamParser(benchmark::State& state) {
  const std::string& body = Form(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    boost::json::stream_parser parser;
    boost::json::error_code ec;
    for (size_t at = 0, end; at < body.size() && !ec; at = end) {
      end = PieceEnd(body, at);
      parser.write(body.data() + at, end - at, ec);
    }
    if (!ec) parser.finish(ec);
    if (ec) state.SkipWithError(ec.message().c_str());
    boost::json::value value = parser.release();
    benchmark::DoNotOptimize(value);
  }
  Report(state);
}
BENCHMARK(BM_BoostJsonStreamParser)->DenseRange(0, 3);

}  // namespace
