// Cost of one log event: emitted in the request-log shape into a discarding sink, and dropped
// by the level filter.
#include <benchmark/benchmark.h>

#include <chrono>

#include "internal/logger/logger.h"

namespace {

using namespace std::chrono;

void BM_EmitRequestLogEvent(benchmark::State& state) {
  logger::Logger log = logger::New(true, std::make_shared<logger::DiscardSink>());
  auto received = system_clock::now();
  for (auto _ : state) {
    log.Info()
        .AddTime("received_time", received)
        .AddString("method", "GET")
        .AddString("url", "/api/users?limit=5")
        .AddInt("header_size", 58)
        .AddInt("body_size", 10)
        .AddString("agent", "Mozilla/5.0 (X11; Linux x86_64) probe/1.0")
        .AddString("referer", "")
        .AddString("proto", "HTTP/1.1")
        .AddInt("status", 200)
        .AddInt("resp_header_size", 47)
        .AddInt("resp_body_size", 2)
        .AddDuration("latency", nanoseconds(123456))
        .Emit("");
  }
}
BENCHMARK(BM_EmitRequestLogEvent)->ThreadRange(1, 2)->UseRealTime();

void BM_DropFilteredEvent(benchmark::State& state) {
  logger::Logger log = logger::New(false, std::make_shared<logger::DiscardSink>());
  for (auto _ : state) {
    log.Debug().AddString("method", "GET").AddInt("status", 200).Emit("");
  }
}
BENCHMARK(BM_DropFilteredEvent);

}  // namespace

BENCHMARK_MAIN();
