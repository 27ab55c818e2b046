#include "platform/io/sink.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace platform::io {

namespace {

// Writes `rest` to `fd` to its end, waiting out EINTR, short writes and a full non-blocking
// pipe. On failure `rest` keeps the bytes that were not written.
std::expected<void, platform::Error> WriteAll(int fd, std::string_view& rest) {
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n >= 0) {
      rest.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd ready{.fd = fd, .events = POLLOUT, .revents = 0};
      if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return std::unexpected(platform::Error(std::strerror(errno)));
  }
  return {};
}

// Whether what reached the descriptor of `call` (all of it but `rest`, its unwritten end) leaves
// the descriptor inside a line: some of it was written, and not up to a line feed.
bool EndsInsideLine(std::string_view call, std::string_view rest) {
  const size_t written = call.size() - rest.size();
  return written > 0 && call[written - 1] != '\n';
}

}  // namespace

std::expected<void, platform::Error> FileSink::Write(std::string_view bytes) {
  if (bytes.size() <= PIPE_BUF) {
    std::shared_lock lock(mutex_);
    // All that mending a cut line costs a sound write: one relaxed load. It can miss only a cut
    // made by a call running at the same moment; the exclusive path reads it under its lock.
    if (!lineCut_.load(std::memory_order_relaxed)) return WriteMarkingCut(bytes);
  }
  std::unique_lock lock(mutex_);
  if (!lineCut_.load(std::memory_order_relaxed)) return WriteMarkingCut(bytes);
  return WriteOnLineOfItsOwn(bytes);
}

std::expected<void, platform::Error> FileSink::WriteMarkingCut(std::string_view bytes) {
  std::string_view rest = bytes;
  auto written = WriteAll(fd_, rest);
  // Set, never cleared, here: under the shared lock another call may have cut a line meanwhile.
  if (!written && EndsInsideLine(bytes, rest)) lineCut_.store(true, std::memory_order_relaxed);
  return written;
}

std::expected<void, platform::Error> FileSink::WriteOnLineOfItsOwn(std::string_view bytes) {
  // The line feed goes with the call, so a call that the kernel keeps whole stays whole.
  std::string line;
  line.reserve(bytes.size() + 1);
  line += '\n';
  line += bytes;
  std::string_view rest = line;
  auto written = WriteAll(fd_, rest);
  // Alone on the descriptor, the state follows what was written; with nothing written the cut
  // line is still the last one.
  if (rest.size() < line.size()) {
    lineCut_.store(EndsInsideLine(line, rest), std::memory_order_relaxed);
  }
  return written;
}

std::expected<void, platform::Error> MemorySink::Write(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  writes_.emplace_back(bytes);
  return {};
}

std::vector<std::string> MemorySink::Writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::string MemorySink::Text() const {
  std::lock_guard lock(mutex_);
  std::string text;
  for (const auto& w : writes_) text += w;
  return text;
}

std::string MemorySink::Take() {
  std::string text = Text();
  std::lock_guard lock(mutex_);
  writes_.clear();
  return text;
}

std::shared_ptr<Sink> Stdout() {
  // One instance for the process, since long lines stay whole only between callers that lock the
  // same mutex.
  static const std::shared_ptr<Sink> sink = std::make_shared<FileSink>(STDOUT_FILENO);
  return sink;
}

}  // namespace platform::io
