// Emits a number of request-log events (the first argument, 100000 by default) into a
// discarding sink, for counting the instructions of one event, which stay steady where times
// do not:
//   valgrind --tool=callgrind logger_emit_events 100000
//   valgrind --tool=callgrind logger_emit_events 0
// The difference of the two totals, divided by the number of events, is the cost of one.
#include <chrono>
#include <cstdlib>

#include "bench/logger/request_log_event.h"
#include "internal/logger/logger.h"

int main(int argc, char** argv) {
  long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100000;
  logger::Logger log = logger::New(true, std::make_shared<logger::DiscardSink>());
  auto received = std::chrono::system_clock::now();
  for (long i = 0; i < count; ++i) loggerbench::EmitRequestLogEvent(log, received);
  return 0;
}
