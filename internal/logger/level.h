#pragma once

#include <cstdint>
#include <string_view>

namespace logger {

// Ordered severity of an event; filters compare the signed values.
enum class LogLevel : int8_t {
  kTrace = -1,
  kDebug = 0,
  kInfo = 1,
  kWarn = 2,
  kError = 3,
  kFatal = 4,
  kPanic = 5,
  kNoLevel = 6,   // the line carries no "level" member
  kDisabled = 7,  // such events are never created
};

// The text of the "level" member; empty for kNoLevel, kDisabled and values outside the enum.
constexpr std::string_view LevelString(LogLevel level) {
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
