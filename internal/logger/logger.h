#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/logger/event.h"
#include "internal/logger/format.h"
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
// copy of the fixed fields, encoded as an event's member of the same kind is.
class LogContext {
 public:
  explicit LogContext(StructuredLogger base);

  LogContext& AddString(std::string_view key, std::string_view value) { return Add(key, value); }
  LogContext& AddInt(std::string_view key, int64_t value) { return Add(key, value); }
  LogContext& AddTime(std::string_view key, std::chrono::system_clock::time_point value) {
    return Add(key, value);
  }
  LogContext& AddDuration(std::string_view key, std::chrono::nanoseconds value) {
    return Add(key, value);
  }
  LogContext& AddError(const std::optional<platform::Error>& error) {
    return error ? AddString("error", error->Text()) : *this;
  }

  // The logger `With` was called on, with this builder's fixed fields.
  StructuredLogger Build() const;

 private:
  template <class V>
  LogContext& Add(std::string_view key, const V& value) {
    fields_.AppendMember(key, value);
    return *this;
  }

  StructuredLogger base_;
  encoder::Line fields_;
};

// A request context that may carry a StructuredLogger for Ctx to find.
struct Context {
  std::shared_ptr<const StructuredLogger> logger;
};

// The process's structured-logging handle: a shared, never-changed StructuredLogger. Cheap to
// copy; safe to use from any number of threads at once. Every operation forwards to the
// StructuredLogger (see there); none changes this Logger.
class Logger {
 public:
  explicit Logger(std::shared_ptr<const StructuredLogger> logger) : logger_(std::move(logger)) {}

  LogEvent Debug() const { return logger_->Debug(); }
  LogEvent Info() const { return logger_->Info(); }
  LogEvent Warn() const { return logger_->Warn(); }
  LogEvent Error() const { return logger_->Error(); }
  LogEvent Fatal() const { return logger_->Fatal(); }
  LogEvent Panic() const { return logger_->Panic(); }
  LogEvent WithLevel(LogLevel level) const { return logger_->WithLevel(level); }
  LogEvent Log() const { return logger_->Log(); }
  template <class... Args>
  void Print(const Args&... values) const {
    logger_->Print(values...);
  }
  template <class... Args>
  void Printf(std::string_view format, const Args&... values) const {
    logger_->Printf(format, values...);
  }
  StructuredLogger Output(std::shared_ptr<Sink> sink) const { return logger_->Output(sink); }
  LogContext With() const { return logger_->With(); }
  StructuredLogger Level(LogLevel level) const { return logger_->Level(level); }
  StructuredLogger Sample(std::shared_ptr<LogSampler> sampler) const {
    return logger_->Sample(std::move(sampler));
  }
  StructuredLogger Hook(std::shared_ptr<LogHook> hook) const {
    return logger_->Hook(std::move(hook));
  }
  // A Logger on the StructuredLogger attached to `ctx`, or on a disabled one (discarding
  // sink, own level disabled) when none is attached. The receiver is not consulted.
  Logger Ctx(const Context& ctx) const;

 private:
  std::shared_ptr<const StructuredLogger> logger_;
};

// Sets the global minimum level (debug when `isDebug`, else info) and returns a Logger that
// writes to `file` with the timestamp hook and no other filter of its own.
Logger New(bool isDebug, std::shared_ptr<Sink> file);

// New on standard output.
Logger NewConsole(bool isDebug);

inline std::atomic<LogLevel> globalMinLevel{LogLevel::kTrace};

inline void SetGlobalLevel(LogLevel level) {
  globalMinLevel.store(level, std::memory_order_relaxed);
}
inline LogLevel GlobalLevel() { return globalMinLevel.load(std::memory_order_relaxed); }

}  // namespace logger
