#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/logger/event.h"
#include "internal/logger/format.h"
#include "internal/logger/level.h"
#include "platform/io/sink.h"

namespace logger {

// The process-wide minimum level: trace until the first New, then set by each New. It filters
// the events of every StructuredLogger.
void SetGlobalLevel(LogLevel level);
LogLevel GlobalLevel();

class LogContext;

// A logger core as a value: sink, own minimum level, optional sampler, fixed fields and hooks.
// Every derivation (Output, Level, Sample, Hook, With) returns an independent copy. Its const
// operations may be called from any number of threads at once; the events it hands out borrow
// its sink and hooks (see LogEvent).
class StructuredLogger {
 public:
  // A logger on `sink` (discarding when null) with the given own minimum level, no sampler,
  // no hooks and no fixed fields.
  StructuredLogger(std::shared_ptr<Sink> sink, LogLevel level);

  LogEvent Debug() const { return NewEvent(LogLevel::kDebug, AfterWrite::kNone); }
  LogEvent Info() const { return NewEvent(LogLevel::kInfo, AfterWrite::kNone); }
  LogEvent Warn() const { return NewEvent(LogLevel::kWarn, AfterWrite::kNone); }
  LogEvent Error() const { return NewEvent(LogLevel::kError, AfterWrite::kNone); }
  // Once its line is written the process ends with exit status 1.
  LogEvent Fatal() const { return NewEvent(LogLevel::kFatal, AfterWrite::kExit); }
  // Once its line is written PanicError is thrown with the message.
  LogEvent Panic() const { return NewEvent(LogLevel::kPanic, AfterWrite::kRaise); }
  // An event at `level` with no after-write action; none for kDisabled. Throws
  // std::invalid_argument naming the value when `level` is outside -1..7.
  LogEvent WithLevel(LogLevel level) const;
  // An event without a "level" member.
  LogEvent Log() const { return NewEvent(LogLevel::kNoLevel, AfterWrite::kNone); }

  // A debug event whose message is the values in their default text forms.
  template <class... Args>
  void Print(const Args&... values) const {
    if (LogEvent event = Debug()) event.Emit(Sprint(values...));
  }
  // A debug event whose message is `format` filled printf-style with `values`.
  template <class... Args>
  void Printf(std::string_view format, const Args&... values) const {
    if (LogEvent event = Debug()) event.Emit(Sprintf(format, values...));
  }

  // A copy writing to `sink`; a null sink discards everything.
  StructuredLogger Output(std::shared_ptr<Sink> sink) const;
  // A builder of a copy with more fixed fields.
  LogContext With() const;
  // A copy whose own minimum level is `level`.
  StructuredLogger Level(LogLevel level) const;
  // A copy whose sampler is `sampler`, replacing any earlier one.
  StructuredLogger Sample(std::shared_ptr<LogSampler> sampler) const;
  // A copy with `hook` run after the existing hooks.
  StructuredLogger Hook(std::shared_ptr<LogHook> hook) const;

 private:
  friend class LogContext;

  LogEvent NewEvent(LogLevel level, AfterWrite after) const {
    if (level < level_ || level < GlobalLevel()) return {};
    if (sampler_ && !sampler_->Sample(level)) return {};
    return LogEvent(sink_.get(), &hooks_, level, after, std::string_view(fixed_).substr(1));
  }

  std::shared_ptr<Sink> sink_;
  LogLevel level_;
  std::shared_ptr<LogSampler> sampler_;
  std::string fixed_;  // "{" followed by the members every event carries, comma-separated
  Hooks hooks_;
};

// Builds a StructuredLogger with more fixed fields: each operation appends one member to a
// copy of the fixed fields, encoded as an event's member of the same kind would be.
class LogContext {
 public:
  explicit LogContext(StructuredLogger base);

  LogContext& AddString(std::string_view key, std::string_view value);
  LogContext& AddInt(std::string_view key, int64_t value);
  LogContext& AddTime(std::string_view key, std::chrono::system_clock::time_point value);
  LogContext& AddDuration(std::string_view key, std::chrono::nanoseconds value);
  LogContext& AddError(const std::optional<platform::Error>& error);

  // The logger `With` was called on, with this builder's fixed fields.
  StructuredLogger Build() const;

 private:
  StructuredLogger base_;
  std::string fields_;
};

inline std::atomic<LogLevel> globalMinLevel{LogLevel::kTrace};

inline void SetGlobalLevel(LogLevel level) {
  globalMinLevel.store(level, std::memory_order_relaxed);
}
inline LogLevel GlobalLevel() { return globalMinLevel.load(std::memory_order_relaxed); }

}  // namespace logger
