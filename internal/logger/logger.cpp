#include "internal/logger/logger.h"

namespace logger {

Logger Logger::Ctx(const Context& ctx) const {
  if (ctx.logger) return Logger(ctx.logger);
  static const auto disabled = std::make_shared<const StructuredLogger>(
      std::make_shared<DiscardSink>(), LogLevel::kDisabled);
  return Logger(disabled);
}

Logger New(bool isDebug, std::shared_ptr<Sink> file) {
  SetGlobalLevel(isDebug ? LogLevel::kDebug : LogLevel::kInfo);
  StructuredLogger core(std::move(file), LogLevel::kTrace);
  return Logger(
      std::make_shared<const StructuredLogger>(core.Hook(std::make_shared<TimestampHook>())));
}

Logger NewConsole(bool isDebug) { return New(isDebug, Stdout()); }

}  // namespace logger
