#pragma once

#include <memory>
#include <string_view>

#include "internal/logger/event.h"
#include "internal/logger/level.h"
#include "internal/logger/structured_logger.h"
#include "platform/io/sink.h"

namespace logger {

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

}  // namespace logger
