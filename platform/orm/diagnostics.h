#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/linelog/linelog.h"

namespace platform::orm {

// An operation that ran without error for longer than this writes the slow operation
// diagnostic; exactly this long writes nothing.
inline constexpr std::chrono::milliseconds kSlowThreshold{100};

// How a database handle writes its diagnostics. The defaults are the product's; tests replace
// the line logger, the threshold or the clock.
struct Options {
  // Null: a line logger on standard output with the prefix CR LF.
  std::shared_ptr<linelog::LineLogger> diagnostics;
  std::chrono::nanoseconds slowThreshold = kSlowThreshold;
  // Null: std::chrono::steady_clock::now. Times operations.
  std::function<std::chrono::steady_clock::time_point()> clock;
};

// The texts given to the line logger (which adds CR LF and the date and time in front).
// Colours are ANSI SGR sequences, always written.
std::string OpenErrorText(std::source_location location, const Error& error);
std::string FailedOperationText(std::source_location location, const Error& error,
                                std::chrono::nanoseconds elapsed, int64_t rows,
                                std::string_view sql);
std::string SlowOperationText(std::source_location location, std::chrono::nanoseconds elapsed,
                              int64_t rows, std::string_view sql);

// Writes a handle's diagnostics: the open error, and at the end of each operation the failed
// operation diagnostic (any error, however long it took), else the slow one (longer than the
// threshold), else nothing. Immutable after construction; safe to share between threads.
class Diagnostics {
 public:
  explicit Diagnostics(Options options);

  std::chrono::steady_clock::time_point Now() const { return clock_(); }
  void OpenError(std::source_location location, const Error& error) const;
  void OperationEnded(std::source_location location, const std::optional<Error>& error,
                      std::chrono::nanoseconds elapsed, int64_t rows, std::string_view sql) const;

 private:
  const std::shared_ptr<linelog::LineLogger> lines_;
  const std::chrono::nanoseconds slowThreshold_;
  const std::function<std::chrono::steady_clock::time_point()> clock_;
};

}  // namespace platform::orm
