/*
 * Builds each log line in full before taking the lock, then hands it to the sink in a single
 * write. Print formats on the heap and reports a failed write; PrintFromStack builds the same
 * layout in a fixed array and drops failures silently.
 */
#include "platform/linelog/linelog.h"

#include <unistd.h>

#include <algorithm>

#include "platform/io/standard_streams.h"
#include "platform/text/time.h"

namespace platform::linelog {

LineLogger::LineLogger(std::shared_ptr<io::Sink> sink, std::string prefix)
    : sink_(std::move(sink)), prefix_(std::move(prefix)) {}

namespace {

// Writes the local date and time of `now` and a space ("YYYY/MM/DD hh:mm:ss ") at `out`;
// returns the end of what it wrote.
char* writeStamp(char* out, std::chrono::system_clock::time_point now) {
  // Rounds down, so 02.9 seconds is stamped 02.
  auto second = std::chrono::floor<std::chrono::seconds>(now);
  auto local = second + platform::text::LocalOffset(second.time_since_epoch().count());
  out = platform::text::WriteDateTime(out, local, '/', ' ');
  *out++ = ' ';
  return out;
}

constexpr size_t kStampSize = platform::text::kDateTimeSize + 1;

}  // namespace

std::string LineLogger::Format(std::string_view text,
                               std::chrono::system_clock::time_point now) const {
  char stamp[kStampSize];
  std::string line = prefix_;
  // Both arguments are pointers into stamp, so exactly the bytes written are appended; stamp has
  // no terminating zero.
  line.append(stamp, writeStamp(stamp, now));
  line += text;
  if (!line.ends_with('\n')) line += '\n';
  return line;
}

void LineLogger::PrintFromStack(std::string_view text) noexcept {
  // Room for the longest line: 64 bytes of prefix, the stamp, the cut text and a line feed. The
  // prefix and text are cut to these sizes below, so a change here must be matched there.
  char line[64 + kStampSize + kStackTextSize + 1];
  std::string_view prefix = std::string_view(prefix_).substr(0, 64);
  text = text.substr(0, kStackTextSize);
  char* end = std::copy(prefix.begin(), prefix.end(), line);
  end = writeStamp(end, std::chrono::system_clock::now());
  end = std::copy(text.begin(), text.end(), end);
  if (!text.ends_with('\n')) *end++ = '\n';
  std::lock_guard lock(mutex_);
  try {
    [[maybe_unused]] auto written = sink_->Write(std::string_view(line, end - line));
  } catch (const std::bad_alloc&) {
    // The sink's error text needs memory too: the line is lost, as this call's contract says.
  }
}

void LineLogger::Print(std::string_view text) {
  std::string line = Format(text, std::chrono::system_clock::now());
  std::lock_guard lock(mutex_);
  // The lock is still held while the failure is reported, so notices from one logger do not
  // overlap its lines.
  if (auto written = sink_->Write(line); !written) {
    io::ReportWriteFailure("linelog: could not write line", written.error());
  }
}

LineLogger& Stderr() {
  // Built on the first call; the language makes that initialisation happen once even when threads
  // race to it.
  static LineLogger stderrLogger(std::make_shared<io::FileSink>(STDERR_FILENO), "");
  return stderrLogger;
}

}  // namespace platform::linelog
