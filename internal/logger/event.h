#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "internal/logger/encoder.h"
#include "internal/logger/format.h"
#include "platform/error/error.h"
#include "platform/io/sink.h"

namespace logger {

// Loggers write to the platform's byte sinks.
using platform::io::DiscardSink;
using platform::io::FileSink;
using platform::io::Sink;
using platform::io::Stdout;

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
  constexpr std::string_view kNames[] = {"trace", "debug", "info", "warn",
                                         "error", "fatal", "panic"};
  int index = static_cast<int>(level) - static_cast<int>(LogLevel::kTrace);
  return index >= 0 && index < static_cast<int>(std::size(kNames)) ? kNames[index]
                                                                   : std::string_view();
}

// A member key: a Key fixed at compile time, or text.
template <class K>
concept MemberKey = std::same_as<K, Key> || std::convertible_to<const K&, std::string_view>;

class LogEvent;

// Runs when an event is finished, before its message member is added; may add members.
class LogHook {
 public:
  virtual ~LogHook() = default;
  virtual void Run(LogEvent& event, LogLevel level, std::string_view message) = 0;
};

// Adds the "time" member: the wall-clock time at which the event is finished, local zone.
class TimestampHook final : public LogHook {
 public:
  void Run(LogEvent& event, LogLevel level, std::string_view message) override;
};

// Decides per event whether it is kept; asked after both level filters have passed.
class LogSampler {
 public:
  virtual ~LogSampler() = default;
  virtual bool Sample(LogLevel level) = 0;
};

// Raised by a panic event once its line is written; what() is the event's message.
class PanicError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Hooks = std::vector<std::shared_ptr<LogHook>>;

// What happens once an event's line has been handed to the sink.
enum class AfterWrite : uint8_t { kNone, kExit, kRaise };

// One JSON log line under construction, owned by the caller that obtained it. An event may
// be "none" (the filters dropped it): then every operation returns at once and formats
// nothing. An event borrows the sink and hooks of the logger that made it, so it must be
// finished while that logger lives; once finished it is none.
//
// Each Add appends one member to the line (see encoder::Line), in call order. A key is a Key
// or text; a member under a Key is the same member, written with less work.
class LogEvent {
 public:
  LogEvent() = default;
  LogEvent(LogEvent&& other) noexcept;
  LogEvent& operator=(LogEvent&& other) noexcept;
  LogEvent(const LogEvent&) = delete;
  LogEvent& operator=(const LogEvent&) = delete;
  ~LogEvent() { Release(); }

  // Builds an event at `level` with the logger's fixed fields (the bytes after their "{").
  LogEvent(Sink* sink, const Hooks* hooks, LogLevel level, AfterWrite after,
           std::string_view fixedFields);

  // True unless the event is none.
  explicit operator bool() const { return sink_ != nullptr; }

  template <MemberKey K>
  [[gnu::always_inline]] LogEvent& AddString(const K& key, std::string_view value) {
    return Add(key, value);
  }
  template <MemberKey K>
  [[gnu::always_inline]] LogEvent& AddInt(const K& key, int64_t value) {
    return Add(key, value);
  }
  template <MemberKey K>
  [[gnu::always_inline]] LogEvent& AddTime(const K& key,
                                           std::chrono::system_clock::time_point value) {
    return Add(key, value);
  }
  template <MemberKey K>
  [[gnu::always_inline]] LogEvent& AddDuration(const K& key, std::chrono::nanoseconds value) {
    return Add(key, value);
  }
  // Adds the member "error" with the error's text; nothing when the error is absent.
  LogEvent& AddError(const platform::Error& error) { return AddString("error", error.Text()); }
  LogEvent& AddError(const std::optional<platform::Error>& error) {
    return error ? AddError(*error) : *this;
  }

  // Runs the hooks, adds "message" unless `message` is empty, closes the line and hands it to
  // the sink in one write. A failed write leaves one notice on standard error. Then a fatal
  // event ends the process with status 1 (no clean-up) and a panic event throws PanicError.
  void Emit(std::string_view message) {
    if (sink_ != nullptr) Finish(message);
  }

  // Emit with `format` filled printf-style with `values`; formats nothing for a none event.
  template <class... Args>
  void Emitf(std::string_view format, const Args&... values) {
    if (sink_ == nullptr) return;
    Emit(Sprintf(format, values...));
  }

 private:
  template <class K, class V>
  [[gnu::always_inline]] LogEvent& Add(const K& key, const V& value) {
    if (sink_ != nullptr) line_->AppendMember(key, value);
    return *this;
  }
  void Finish(std::string_view message);
  void Release() {
    if (sink_ != nullptr) GiveBackLine();
  }
  void GiveBackLine();

  // Held exactly while sink_ is set; a none event makes and destroys no line at all.
  std::optional<encoder::Line> line_;
  Sink* sink_ = nullptr;
  const Hooks* hooks_ = nullptr;
  LogLevel level_ = LogLevel::kDisabled;
  AfterWrite after_ = AfterWrite::kNone;
};

}  // namespace logger
