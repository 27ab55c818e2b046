// The logger core, its derived copies and the process-wide minimum level; New and NewConsole.
#include "internal/logger/logger.h"

#include <string>

namespace logger {
// An event with a null sink counts as none, so a null argument is replaced by a discarding sink.
// The initial "{" lets NewEvent cut off the first character even when there are no fixed fields.
StructuredLogger::StructuredLogger(std::shared_ptr<Sink> sink, LogLevel level)
    : sink_(sink ? std::move(sink) : std::make_shared<DiscardSink>()), level_(level), fixed_("{") {}

LogEvent StructuredLogger::WithLevel(LogLevel level) const {
  int value = static_cast<int>(level);
  if (value < -1 || value > 7) {
    throw std::invalid_argument("invalid log level " + std::to_string(value));
  }
  // Checked after the range test, so 7 yields a none event while 8 throws.
  if (level == LogLevel::kDisabled) return {};
  return NewEvent(level, AfterWrite::kNone);
}

StructuredLogger StructuredLogger::Output(std::shared_ptr<Sink> sink) const {
  StructuredLogger copy = *this;
  copy.sink_ = sink ? std::move(sink) : std::make_shared<DiscardSink>();
  return copy;
}

LogContext StructuredLogger::With() const { return LogContext(*this); }

StructuredLogger StructuredLogger::Level(LogLevel level) const {
  StructuredLogger copy = *this;
  copy.level_ = level;
  return copy;
}

StructuredLogger StructuredLogger::Sample(std::shared_ptr<LogSampler> sampler) const {
  StructuredLogger copy = *this;
  copy.sampler_ = std::move(sampler);
  return copy;
}

StructuredLogger StructuredLogger::Hook(std::shared_ptr<LogHook> hook) const {
  StructuredLogger copy = *this;
  copy.hooks_.push_back(std::move(hook));
  return copy;
}

// base_ is declared before fields_ and so is initialised first; fields_ must read base_.fixed_, as
// the parameter has been moved from by then.
LogContext::LogContext(StructuredLogger base) : base_(std::move(base)), fields_(base_.fixed_) {}

StructuredLogger LogContext::Build() const {
  StructuredLogger built = base_;
  built.fixed_ = fields_.View();
  return built;
}

Logger Logger::Ctx(const Context& ctx) const {
  if (ctx.logger) return Logger(ctx.logger);
  // Created once and shared by later calls. Its own level of 7 is above kNoLevel (6), so even Log
  // gives a none event.
  static const auto disabled = std::make_shared<const StructuredLogger>(
      std::make_shared<DiscardSink>(), LogLevel::kDisabled);
  return Logger(disabled);
}

Logger New(bool isDebug, std::shared_ptr<Sink> file) {
  SetGlobalLevel(isDebug ? LogLevel::kDebug : LogLevel::kInfo);
  // The core's own minimum is the lowest level, which leaves filtering to the global one.
  StructuredLogger core(std::move(file), LogLevel::kTrace);
  return Logger(
      std::make_shared<const StructuredLogger>(core.Hook(std::make_shared<TimestampHook>())));
}

Logger NewConsole(bool isDebug) { return New(isDebug, Stdout()); }

}  // namespace logger
