// Cost of one log event: emitted in the request-log shape into a discarding sink, and dropped
// by the level filter. BM_CopyRequestLogLine is the floor to compare with, in the same run:
// the clock read and one copy of the finished line's bytes into a buffer, then the same sink.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>

#include "bench/logger/request_log_event.h"
#include "internal/logger/logger.h"

namespace {

using namespace std::chrono;

void BM_EmitRequestLogEvent(benchmark::State& state) {
  logger::Logger log = logger::New(true, std::make_shared<logger::DiscardSink>());
  const requestlog::logEntry entry = loggerbench::RequestLogEntry(system_clock::now());
  for (auto _ : state) requestlog::writeLine(log, entry);
}
BENCHMARK(BM_EmitRequestLogEvent)->ThreadRange(1, 2)->UseRealTime();

void BM_EmitRequestLogEventWithTextKeys(benchmark::State& state) {
  logger::Logger log = logger::New(true, std::make_shared<logger::DiscardSink>());
  const requestlog::logEntry entry = loggerbench::RequestLogEntry(system_clock::now());
  for (auto _ : state) loggerbench::EmitWithTextKeys(log, entry);
}
BENCHMARK(BM_EmitRequestLogEventWithTextKeys);

// Keeps the last line it was given.
class LastLineSink final : public logger::Sink {
 public:
  std::expected<void, platform::Error> Write(std::string_view bytes) override {
    line.assign(bytes);
    return {};
  }
  std::string line;
};

void BM_CopyRequestLogLine(benchmark::State& state) {
  auto last = std::make_shared<LastLineSink>();
  requestlog::writeLine(logger::New(true, last), loggerbench::RequestLogEntry(system_clock::now()));
  const std::string line = last->line;
  std::shared_ptr<logger::Sink> sink = std::make_shared<logger::DiscardSink>();
  char buf[500];
  for (auto _ : state) {
    auto now = system_clock::now();
    benchmark::DoNotOptimize(now);
    std::memcpy(buf, line.data(), line.size());
    benchmark::DoNotOptimize(buf);
    benchmark::DoNotOptimize(sink->Write(std::string_view(buf, line.size())));
  }
}
BENCHMARK(BM_CopyRequestLogLine);

void BM_DropFilteredEvent(benchmark::State& state) {
  logger::Logger log = logger::New(false, std::make_shared<logger::DiscardSink>());
  for (auto _ : state) {
    log.Debug().AddString("method", "GET").AddInt("status", 200).Emit("");
  }
}
BENCHMARK(BM_DropFilteredEvent);

}  // namespace

BENCHMARK_MAIN();
