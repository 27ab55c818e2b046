// A log event: the line under construction, finished by its hooks, the message and one write.
#include "internal/logger/event.h"

#include <unistd.h>

#include <array>
#include <utility>

#include "internal/logger/detail/spare_line.h"
#include "platform/io/standard_streams.h"

namespace logger {
namespace {

constexpr int kLowestLevel = static_cast<int>(LogLevel::kTrace);
constexpr int kHighestLevel = static_cast<int>(LogLevel::kDisabled);

// The opening of a line at each level: the "{" and the "level" member, none for kNoLevel.
struct Opening {
  // The text before the name takes 10 bytes and the closing quote 1, which leaves 5 for the name.
  // A longer one fails to compile, because the table is filled in a constant expression.
  char text[16] = {};
  size_t size = 0;
  std::string_view View() const { return {text, size}; }
};

constexpr auto kOpenings = [] {
  std::array<Opening, kHighestLevel - kLowestLevel + 1> openings{};
  for (int value = kLowestLevel; value <= kHighestLevel; ++value) {
    Opening& opening = openings[value - kLowestLevel];
    opening.text[opening.size++] = '{';
    std::string_view name = LevelString(static_cast<LogLevel>(value));
    if (name.empty()) continue;
    // The level names are plain text: they need no escaping.
    for (std::string_view part : {std::string_view("\"level\":\""), name, std::string_view("\"")}) {
      for (char c : part) opening.text[opening.size++] = c;
    }
  }
  return openings;
}();

constexpr Key kTimeKey("time");
constexpr Key kMessageKey("message");

}  // namespace

// Hooks run from Finish, so this is the time the event is finished, not the time it was created.
void TimestampHook::Run(LogEvent& event, LogLevel, std::string_view) {
  event.AddTime(kTimeKey, std::chrono::system_clock::now());
}

LogEvent::LogEvent(Sink* sink, const Hooks* hooks, LogLevel level, AfterWrite after,
                   std::string_view fixedFields)
    : line_(std::in_place, kOpenings[static_cast<int>(level) - kLowestLevel].View(),
            encoder::Line::kInitialRoom, detail::TakeSpareStorage()),
      sink_(sink),
      hooks_(hooks),
      level_(level),
      after_(after) {
  if (!fixedFields.empty()) {
    // fixedFields has to be encoded members without a leading comma. At kNoLevel the line is only
    // the opening brace, and no comma is added.
    if (line_->HasMember()) line_->Append(",");
    line_->Append(fixedFields);
  }
}

// Moving an optional leaves the source engaged, so exchange empties it: the source ends with no
// line and a null sink.
LogEvent::LogEvent(LogEvent&& other) noexcept
    : line_(std::exchange(other.line_, std::nullopt)),
      sink_(std::exchange(other.sink_, nullptr)),
      hooks_(other.hooks_),
      level_(other.level_),
      after_(other.after_) {}

LogEvent& LogEvent::operator=(LogEvent&& other) noexcept {
  if (this != &other) {
    Release();
    line_ = std::exchange(other.line_, std::nullopt);
    sink_ = std::exchange(other.sink_, nullptr);
    hooks_ = other.hooks_;
    level_ = other.level_;
    after_ = other.after_;
  }
  return *this;
}

// Needs a line to be present. Memory the thread does not keep, such as a line above 64 KiB, is
// freed by the reset.
void LogEvent::GiveBackLine() {
  sink_ = nullptr;
  detail::KeepSpareStorage(*line_);
  line_.reset();
}

// Hooks go first, so their members stand before the message. An empty message adds no member.
void LogEvent::Finish(std::string_view message) {
  for (const auto& hook : *hooks_) hook->Run(*this, level_, message);
  if (!message.empty()) line_->AppendMember(kMessageKey, message);
  line_->Append("}\n");
  // Line and newline go out in one call. A failed write is reported but does not stop the exit or
  // throw below.
  if (auto written = sink_->Write(line_->View()); !written) {
    platform::io::ReportWriteFailure("logger: could not write event", written.error());
  }
  AfterWrite after = after_;
  Release();
  // _exit runs no destructors or atexit handlers.
  if (after == AfterWrite::kExit) _exit(1);
  // The exception gets its own copy of the message, since the viewed text may be gone when it is
  // caught.
  if (after == AfterWrite::kRaise) throw PanicError(std::string(message));
}

}  // namespace logger
