#include "internal/logger/event.h"

#include <unistd.h>

#include <array>
#include <cstring>
#include <utility>

#include "platform/io/standard_streams.h"

namespace logger {
namespace {

constexpr size_t kInitialRoom = 500;
// A buffer that grew past this is freed instead of being kept for the next event.
constexpr size_t kMaxKeptRoom = 64 * 1024;

// The memory of one line buffer per thread, kept between events so that an event normally
// takes no allocation. Its size is its capacity (see LineBuffer).
thread_local std::string spareStorage;

// The "level" member that opens a line at a level, encoded once as a block the event copies
// whole; empty for kNoLevel.
struct LevelMember {
  static constexpr size_t kRoom = 16;
  char text[kRoom] = {};
  size_t size = 0;
};

constexpr int kLowestLevel = static_cast<int>(LogLevel::kTrace);
constexpr int kHighestLevel = static_cast<int>(LogLevel::kDisabled);

constexpr auto kLevelMembers = [] {
  std::array<LevelMember, kHighestLevel - kLowestLevel + 1> members{};
  for (int value = kLowestLevel; value <= kHighestLevel; ++value) {
    std::string_view name = LevelString(static_cast<LogLevel>(value));
    if (name.empty()) continue;
    // The level names are plain text: they need no escaping.
    std::string_view parts[] = {"\"level\":\"", name, "\""};
    LevelMember& member = members[value - kLowestLevel];
    for (std::string_view part : parts) {
      for (char c : part) member.text[member.size++] = c;
    }
  }
  return members;
}();
static_assert(kInitialRoom >= 1 + LevelMember::kRoom);

constexpr Key kTimeKey("time");
constexpr Key kMessageKey("message");

}  // namespace

void TimestampHook::Run(LogEvent& event, LogLevel, std::string_view) {
  event.AddTime(kTimeKey, std::chrono::system_clock::now());
}

LogEvent::LogEvent(Sink* sink, const Hooks* hooks, LogLevel level, AfterWrite after,
                   std::string_view fixedFields)
    : buf_(std::in_place, std::move(spareStorage), kInitialRoom),
      sink_(sink),
      hooks_(hooks),
      level_(level),
      after_(after) {
  // The buffer has room for far more than the level member.
  const LevelMember& member = kLevelMembers[static_cast<int>(level) - kLowestLevel];
  char* out = buf_->Position();
  std::memcpy(out, member.text, LevelMember::kRoom);
  buf_->Commit(out + member.size);
  if (!fixedFields.empty()) {
    if (buf_->HasMember()) buf_->Append(",");
    buf_->Append(fixedFields);
  }
}

LogEvent::LogEvent(LogEvent&& other) noexcept
    : buf_(std::move(other.buf_)),
      sink_(std::exchange(other.sink_, nullptr)),
      hooks_(other.hooks_),
      level_(other.level_),
      after_(other.after_) {
  other.buf_.reset();
}

LogEvent& LogEvent::operator=(LogEvent&& other) noexcept {
  if (this != &other) {
    Release();
    buf_ = std::move(other.buf_);
    other.buf_.reset();
    sink_ = std::exchange(other.sink_, nullptr);
    hooks_ = other.hooks_;
    level_ = other.level_;
    after_ = other.after_;
  }
  return *this;
}

void LogEvent::GiveBackBuffer() {
  sink_ = nullptr;
  // Kept unless it grew too far, or the thread keeps another already (that of an event finished
  // while this one was open).
  if (buf_->Capacity() <= kMaxKeptRoom && spareStorage.size() < kInitialRoom) {
    spareStorage = std::move(*buf_).TakeStorage();
  }
  buf_.reset();
}

void LogEvent::Finish(std::string_view message) {
  for (const auto& hook : *hooks_) hook->Run(*this, level_, message);
  if (!message.empty()) encoder::AppendStringMember(*buf_, kMessageKey, message);
  buf_->Append("}\n");
  if (auto written = sink_->Write(buf_->Line()); !written) {
    platform::io::ReportWriteFailure("logger: could not write event", written.error());
  }
  AfterWrite after = after_;
  Release();
  if (after == AfterWrite::kExit) _exit(1);
  if (after == AfterWrite::kRaise) throw PanicError(std::string(message));
}

}  // namespace logger
