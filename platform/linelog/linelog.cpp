#include "platform/linelog/linelog.h"

#include <fmt/format.h>
#include <unistd.h>

#include <ctime>

#include "platform/io/standard_streams.h"

namespace platform::linelog {

LineLogger::LineLogger(std::shared_ptr<io::Sink> sink, std::string prefix)
    : sink_(std::move(sink)), prefix_(std::move(prefix)) {}

std::string LineLogger::Format(std::string_view text,
                               std::chrono::system_clock::time_point now) const {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  std::string line =
      fmt::format("{}{:04}/{:02}/{:02} {:02}:{:02}:{:02} {}", prefix_, local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, text);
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
  static LineLogger stderrLogger(std::make_shared<io::FileSink>(STDERR_FILENO), "");
  return stderrLogger;
}

}  // namespace platform::linelog
