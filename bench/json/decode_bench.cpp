// Decoding speed of the create form: our streaming Decoder against Boost.JSON's stream parser
// on the same 1 MiB bodies, both fed in pieces of about 16 KiB as a request body arrives.
// Pieces end on a UTF-8 sequence boundary: Boost.JSON 1.81's stream parser crashes in
// value_stack::stack::append when a multi-byte sequence is split between two writes.
#include <benchmark/benchmark.h>

#include <array>
#include <boost/json/src.hpp>
#include <string>

#include "bench/json/forms.h"
#include "platform/json/decode.h"

namespace {

using jsonbench::Form;
using jsonbench::PieceEnd;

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
    if (std::string error = jsonbench::DecodeForm(body, username, password); !error.empty()) {
      state.SkipWithError(error.c_str());
      break;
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
