#include "platform/io/sink.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::io {

std::expected<void, platform::Error> FileSink::Write(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(platform::Error(std::strerror(errno)));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::shared_ptr<Sink> Stdout() {
  static const std::shared_ptr<Sink> sink = std::make_shared<FileSink>(STDOUT_FILENO);
  return sink;
}

}  // namespace platform::io
