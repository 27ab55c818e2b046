#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/io/sink.h"

namespace platform::linelog {

// Writes each text as one line: the prefix, the local date "YYYY/MM/DD", a space, the local
// time "hh:mm:ss", a space, the text, and a line feed unless the text ends with one. Each
// line reaches the sink in one write; writes through one LineLogger are serialised, so its
// lines never mix. Safe to share between threads. A line that cannot be written is lost, with
// a notice on standard error; the caller carries on.
class LineLogger {
 public:
  LineLogger(std::shared_ptr<io::Sink> sink, std::string prefix);

  void Print(std::string_view text);
  // Print for a moment when memory has run out: the line is made on the stack, its text cut at
  // kStackTextSize bytes. Never throws; a line that cannot be written is lost without a notice.
  void PrintFromStack(std::string_view text) noexcept;
  static constexpr size_t kStackTextSize = 512;

  // The line that Print writes for `text` at `now`.
  std::string Format(std::string_view text, std::chrono::system_clock::time_point now) const;

 private:
  const std::shared_ptr<io::Sink> sink_;
  const std::string prefix_;
  std::mutex mutex_;  // serialises whole lines
};

// The line logger on standard error with an empty prefix: the HTTP server's own reports and
// the start-up failure line.
LineLogger& Stderr();

}  // namespace platform::linelog
