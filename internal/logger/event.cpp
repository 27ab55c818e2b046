#include "internal/logger/event.h"

#include <unistd.h>

#include <utility>

namespace logger {
namespace {

constexpr size_t kInitialRoom = 500;
// A buffer that grew past this is freed instead of being kept for the next event.
constexpr size_t kMaxKeptRoom = 64 * 1024;

// One spare line buffer per thread, so that an event normally takes no allocation.
thread_local std::string spareBuffer;

std::string TakeBuffer() {
  std::string buf = std::move(spareBuffer);
  buf.clear();
  if (buf.capacity() < kInitialRoom) buf.reserve(kInitialRoom);
  return buf;
}

void GiveBack(std::string&& buf) {
  if (buf.capacity() <= kMaxKeptRoom && spareBuffer.capacity() < kInitialRoom) {
    spareBuffer = std::move(buf);
  }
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
    : buf_(TakeBuffer()), sink_(sink), hooks_(hooks), level_(level), after_(after) {
  buf_ += '{';
  if (level != LogLevel::kNoLevel) encoder::AppendStringMember(buf_, "level", LevelString(level));
  if (!fixedFields.empty()) {
    if (buf_.back() != '{') buf_ += ',';
    buf_ += fixedFields;
  }
}

LogEvent::LogEvent(LogEvent&& other) noexcept
    : buf_(std::move(other.buf_)),
      sink_(std::exchange(other.sink_, nullptr)),
      hooks_(other.hooks_),
      level_(other.level_),
      after_(other.after_) {}

LogEvent& LogEvent::operator=(LogEvent&& other) noexcept {
  if (this != &other) {
    Release();
    buf_ = std::move(other.buf_);
    sink_ = std::exchange(other.sink_, nullptr);
    hooks_ = other.hooks_;
    level_ = other.level_;
    after_ = other.after_;
  }
  return *this;
}

void LogEvent::GiveBackBuffer() {
  sink_ = nullptr;
  GiveBack(std::move(buf_));
}

void LogEvent::Finish(std::string_view message) {
  for (const auto& hook : *hooks_) hook->Run(*this, level_, message);
  if (!message.empty()) encoder::AppendStringMember(buf_, "message", message);
  buf_ += "}\n";
  if (auto written = sink_->Write(buf_); !written) ReportWriteFailure(written.error());
  AfterWrite after = after_;
  Release();
  if (after == AfterWrite::kExit) _exit(1);
  if (after == AfterWrite::kRaise) throw PanicError(std::string(message));
}

}  // namespace logger
