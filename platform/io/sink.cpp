/*
 * Delivers bytes to a file descriptor or keeps them in memory. For a descriptor, Write picks the
 * lock by size and WriteAll loops under it until all is taken or an error ends the call. In
 * memory, each call stays a string of its own under one mutex.
 */
#include "platform/io/sink.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace platform::io {

std::expected<void, platform::Error> FileSink::Write(std::string_view bytes) {
  if (bytes.size() <= PIPE_BUF) {
    std::shared_lock lock(mutex_);
    return WriteAll(bytes);
  }
  std::unique_lock lock(mutex_);
  return WriteAll(bytes);
}

std::expected<void, platform::Error> FileSink::WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    // A full non-blocking descriptor: poll sleeps without a timeout until there is room. The
    // caller's lock stays held, so no other call cuts into a half-written long line.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd ready{.fd = fd_, .events = POLLOUT, .revents = 0};
      if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return std::unexpected(platform::Error(std::strerror(errno)));
  }
  return {};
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
