/*
 * Maps the severities from trace to panic to their lowercase names, and gives an empty view for
 * kNoLevel, kDisabled and values outside the enum.
 */
#include "internal/logger/level.h"

namespace logger {

std::string_view LevelString(LogLevel level) {
  switch (level) {
    case LogLevel::kTrace:
      return "trace";
    case LogLevel::kDebug:
      return "debug";
    case LogLevel::kInfo:
      return "info";
    case LogLevel::kWarn:
      return "warn";
    case LogLevel::kError:
      return "error";
    case LogLevel::kFatal:
      return "fatal";
    case LogLevel::kPanic:
      return "panic";
    case LogLevel::kNoLevel:
    case LogLevel::kDisabled:
      break;
  }
  return {};
}

}  // namespace logger
