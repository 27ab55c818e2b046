// Emits a number of request-log events (the first argument, 100000 by default) into a
// discarding sink, for counting the instructions of one event, which stay steady where times
// do not:
//   valgrind --tool=callgrind logger_emit_events 100000
//   valgrind --tool=callgrind logger_emit_events 0
// The difference of the two totals, divided by the number of events, is the cost of one. A
// second argument "text" emits the events under run-time text keys instead of fixed ones.
#include <chrono>
#include <cstdlib>
#include <string_view>

#include "bench/logger/request_log_event.h"
#include "internal/logger/logger.h"

int main(int argc, char** argv) {
  long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100000;
  std::string_view mode = argc > 2 ? argv[2] : "";
  bool textKeys = mode == "text";
  bool dropped = mode == "dropped";
  logger::Logger log = logger::New(!dropped, std::make_shared<logger::DiscardSink>());
  const requestlog::logEntry entry = loggerbench::RequestLogEntry(std::chrono::system_clock::now());
  for (long i = 0; i < count; ++i) {
    if (dropped) {
      log.Debug().AddString("method", "GET").AddInt("status", 200).Emit("");
    } else if (textKeys) {
      loggerbench::EmitWithTextKeys(log, entry);
    } else {
      requestlog::writeLine(log, entry);
    }
  }
  return 0;
}
