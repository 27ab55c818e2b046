/*
 * Fills the temporary file through a descriptor and reads it back by path. Each new limit is built
 * from the limits saved at construction, and only the soft one moves, so it can go down and later
 * up again.
 */
#include "platform/io/test_support.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace platform::io::testing {
namespace {

[[noreturn]] void Fail(const std::string& step) {
  throw std::runtime_error(step + ": " + std::strerror(errno));
}

}  // namespace

SizeLimitedFile::SizeLimitedFile(size_t limit) {
  // mkstemp overwrites the X's in place, so the pattern is a writable array and path_ is copied
  // only afterwards.
  char pattern[] = "/tmp/vantrel-limited-XXXXXX";
  fd_ = ::mkstemp(pattern);
  if (fd_ == -1) Fail("mkstemp");
  path_ = pattern;
  if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) Fail("getrlimit");
  // A write past the limit raises SIGXFSZ, which would end the process; ignored, it is EFBIG.
  savedSignal_ = ::signal(SIGXFSZ, SIG_IGN);
  SetLimit(limit);
}

SizeLimitedFile::~SizeLimitedFile() {
  ::setrlimit(RLIMIT_FSIZE, &saved_);
  ::signal(SIGXFSZ, savedSignal_);
  ::close(fd_);
  ::unlink(path_.c_str());
}

void SizeLimitedFile::SetLimit(size_t limit) {
  rlimit changed = saved_;
  // setrlimit refuses a soft limit above the hard one, hence the clamp.
  changed.rlim_cur = std::min<rlim_t>(limit, saved_.rlim_max);
  if (::setrlimit(RLIMIT_FSIZE, &changed) != 0) Fail("setrlimit");
}

std::string SizeLimitedFile::Content() const {
  std::ifstream file(path_, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

}  // namespace platform::io::testing
