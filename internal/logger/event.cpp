#include "internal/logger/event.h"

#include <unistd.h>

#include <array>
#include <utility>

namespace logger {
namespace {

constexpr size_t kInitialRoom = 500;
// A buffer that grew past this is freed instead of being kept for the next event.
constexpr size_t kMaxKeptRoom = 64 * 1024;

// The memory of one line buffer per thread, kept between events so that an event normally
// takes no allocation. Its size is its capacity (see LineBuffer).
thread_local std::string spareStorage;

void GiveBack(LineBuffer&& buf) {
  std::string storage = std::move(buf).TakeStorage();
  if (storage.size() <= kMaxKeptRoom && spareStorage.size() < kInitialRoom) {
    spareStorage = std::move(storage);
  }
}

// The "level" member that opens a line at `level` (nothing for kNoLevel), encoded once.
std::string_view LevelMember(LogLevel level) {
  constexpr int kLowest = static_cast<int>(LogLevel::kTrace);
  constexpr int kHighest = static_cast<int>(LogLevel::kDisabled);
  static const auto members = [] {
    std::array<std::string, kHighest - kLowest + 1> texts;
    for (int value = kLowest; value <= kHighest; ++value) {
      auto level = static_cast<LogLevel>(value);
      if (level == LogLevel::kNoLevel) continue;
      std::string line = "{";
      encoder::AppendStringMember(line, "level", LevelString(level));
      texts[value - kLowest] = std::string_view(line).substr(1);
    }
    return texts;
  }();
  return members[static_cast<int>(level) - kLowest];
}

void ReportWriteFailure(const platform::Error& error) {
  std::string notice = "logger: could not write event: " + error.Text() + "\n";
  [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, notice.data(), notice.size());
}

}  // namespace

void TimestampHook::Run(LogEvent& event, LogLevel, std::string_view) {
  event.AddTime("time", std::chrono::system_clock::now());
}

LogEvent::LogEvent(Sink* sink, const Hooks* hooks, LogLevel level, AfterWrite after,
                   std::string_view fixedFields)
    : buf_(std::in_place, std::move(spareStorage), kInitialRoom),
      sink_(sink),
      hooks_(hooks),
      level_(level),
      after_(after) {
  buf_->Append(LevelMember(level));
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
  GiveBack(std::move(*buf_));
  buf_.reset();
}

void LogEvent::Finish(std::string_view message) {
  for (const auto& hook : *hooks_) hook->Run(*this, level_, message);
  if (!message.empty()) encoder::AppendStringMember(*buf_, "message", message);
  buf_->Append("}\n");
  if (auto written = sink_->Write(buf_->Line()); !written) ReportWriteFailure(written.error());
  AfterWrite after = after_;
  Release();
  if (after == AfterWrite::kExit) _exit(1);
  if (after == AfterWrite::kRaise) throw PanicError(std::string(message));
}

}  // namespace logger
