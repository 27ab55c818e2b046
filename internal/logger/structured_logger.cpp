/*
 * Derives loggers by copying: each derivation copies the current logger, changes one part and
 * returns the copy, so the source keeps its own settings. Fixed fields are kept as JSON text
 * already encoded, with an opening brace and no closing one. With starts a LogContext from that
 * text, the Add calls extend it, and Build puts the result into a copy of the base logger.
 * NewEvent later passes the text on without its brace.
 */
#include "internal/logger/structured_logger.h"

#include <string>

#include "internal/logger/encoder.h"

namespace logger {
namespace {

// Room reserved up front, not a limit: longer text makes the string grow.
constexpr size_t kFixedFieldsRoom = 500;

// The brace must be present even with no fields, because NewEvent and LogContext both skip one
// character.
std::string EmptyFixedFields() {
  std::string fields;
  fields.reserve(kFixedFieldsRoom);
  fields += '{';
  return fields;
}

}  // namespace

StructuredLogger::StructuredLogger(std::shared_ptr<Sink> sink, LogLevel level)
    : sink_(sink ? std::move(sink) : std::make_shared<DiscardSink>()),
      level_(level),
      fixed_(EmptyFixedFields()) {}

LogEvent StructuredLogger::WithLevel(LogLevel level) const {
  // The range is checked before any filtering, so 8 throws even on a logger that would drop the
  // event.
  int value = static_cast<int>(level);
  if (value < -1 || value > 7) {
    throw std::invalid_argument("invalid log level " + std::to_string(value));
  }
  // Returning here also keeps a disabled event from reaching the sampler.
  if (level == LogLevel::kDisabled) return {};
  return NewEvent(level, AfterWrite::kNone);
}

StructuredLogger StructuredLogger::Output(std::shared_ptr<Sink> sink) const {
  StructuredLogger copy = *this;
  // Events receive the raw pointer from sink_, so null is replaced by a discarding sink.
  copy.sink_ = sink ? std::move(sink) : std::make_shared<DiscardSink>();
  return copy;
}

LogContext StructuredLogger::With() const { return LogContext(*this); }

StructuredLogger StructuredLogger::Level(LogLevel level) const {
  StructuredLogger copy = *this;
  // The global level still applies: lowering this to debug shows nothing while the global minimum
  // is info.
  copy.level_ = level;
  return copy;
}

StructuredLogger StructuredLogger::Sample(std::shared_ptr<LogSampler> sampler) const {
  StructuredLogger copy = *this;
  // A null sampler turns sampling off, since NewEvent then skips that check.
  copy.sampler_ = std::move(sampler);
  return copy;
}

StructuredLogger StructuredLogger::Hook(std::shared_ptr<LogHook> hook) const {
  StructuredLogger copy = *this;
  copy.hooks_.push_back(std::move(hook));
  return copy;
}

LogContext::LogContext(StructuredLogger base)
    : base_(std::move(base)), fields_(EmptyFixedFields()) {
  // Drops the base's brace because fields_ has its own: "{" plus "\"a\":1" gives "{\"a\":1".
  fields_ += std::string_view(base_.fixed_).substr(1);
}

LogContext& LogContext::AddString(std::string_view key, std::string_view value) {
  encoder::AppendStringMember(fields_, key, value);
  return *this;
}

LogContext& LogContext::AddInt(std::string_view key, int64_t value) {
  encoder::AppendIntMember(fields_, key, value);
  return *this;
}

LogContext& LogContext::AddTime(std::string_view key, std::chrono::system_clock::time_point value) {
  encoder::AppendTimeMember(fields_, key, value);
  return *this;
}

LogContext& LogContext::AddDuration(std::string_view key, std::chrono::nanoseconds value) {
  encoder::AppendDurationMember(fields_, key, value);
  return *this;
}

LogContext& LogContext::AddError(const std::optional<platform::Error>& error) {
  if (error) AddString("error", error->Text());
  return *this;
}

StructuredLogger LogContext::Build() const {
  StructuredLogger built = base_;
  // Replaces rather than appends, as fields_ already starts with the base's fields.
  built.fixed_ = fields_;
  return built;
}

}  // namespace logger
