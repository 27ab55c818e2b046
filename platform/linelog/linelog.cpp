/*
 * Turns a text into one dated line and passes it to a shared sink. Printing takes the time and
 * builds the whole line before it locks the mutex, so only the write is serialised, and lines from
 * two threads may reach the sink in a different order from their times. A failed write is reported
 * and not retried.
 */
#include "platform/linelog/linelog.h"

#include <unistd.h>

#include "platform/io/standard_streams.h"
#include "platform/text/time.h"

namespace platform::linelog {

LineLogger::LineLogger(std::shared_ptr<io::Sink> sink, std::string prefix)
    : sink_(std::move(sink)), prefix_(std::move(prefix)) {}

std::string LineLogger::Format(std::string_view text,
                               std::chrono::system_clock::time_point now) const {
  auto second = std::chrono::floor<std::chrono::seconds>(now);
  // The offset is looked up for this instant, not once per logger.
  auto local = second + platform::text::LocalOffset(second.time_since_epoch().count());
  char dateTime[platform::text::kDateTimeSize];
  std::string line = prefix_;
  line.append(dateTime, platform::text::WriteDateTime(dateTime, local, '/', ' '));
  line += ' ';
  line += text;
  if (!line.ends_with('\n')) line += '\n';
  return line;
}

void LineLogger::Print(std::string_view text) {
  std::string line = Format(text, std::chrono::system_clock::now());
  std::lock_guard lock(mutex_);
  if (auto written = sink_->Write(line); !written) {
    io::ReportWriteFailure("linelog: could not write line", written.error());
  }
}

LineLogger& Stderr() {
  // Built on the first call, once even when threads race for it.
  static LineLogger stderrLogger(std::make_shared<io::FileSink>(STDERR_FILENO), "");
  return stderrLogger;
}

}  // namespace platform::linelog
