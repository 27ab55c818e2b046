/*
 * Prepares descriptors 0 to 2 and the SIGPIPE handling at process start, and reports lost writes
 * on standard error.
 */
#include "platform/io/standard_streams.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace platform::io {
namespace {

platform::Error SystemError(std::string_view step) {
  return platform::Error(std::string(step) + ": " + std::strerror(errno));
}

}  // namespace

std::expected<void, platform::Error> SecureStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // Only EBADF marks a closed descriptor. With 0 open and 1 and 2 closed, the loop passes over
    // 0, and the two opens then take 1 and 2.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open(2) takes the lowest free number, which is `fd` itself: those below it are open by now.
    if (::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) == -1) {
      return std::unexpected(SystemError("open /dev/null"));
    }
  }
  if (::signal(SIGPIPE, SIG_IGN) == SIG_ERR) return std::unexpected(SystemError("ignore SIGPIPE"));
  return {};
}

void ReportWriteFailure(std::string_view what, const platform::Error& error) {
  std::string notice(what);
  notice += ": ";
  notice += error.Text();
  notice += '\n';
  // There is nowhere left to report a failure of this write, so its result is dropped.
  [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, notice.data(), notice.size());
}

}  // namespace platform::io
