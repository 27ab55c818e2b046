#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <string>

// Helpers for tests of writers whose output meets a fault.
namespace platform::io::testing {

// A fresh temporary file that this process can grow only up to a limit, the way a full disk
// stops a writer: a write that crosses the limit is cut short there and the next one fails
// with EFBIG. The limit is the process's RLIMIT_FSIZE (with SIGXFSZ ignored), so it holds for
// every file the process writes meanwhile and only one may exist at a time; the destructor
// restores both and removes the file.
class SizeLimitedFile {
 public:
  explicit SizeLimitedFile(size_t limit);
  ~SizeLimitedFile();
  SizeLimitedFile(const SizeLimitedFile&) = delete;
  SizeLimitedFile& operator=(const SizeLimitedFile&) = delete;

  // The descriptor to write to, owned by this object.
  int Fd() const { return fd_; }
  // Moves the limit, as space that fills or comes back.
  void SetLimit(size_t limit);
  // Everything written so far.
  std::string Content() const;

 private:
  std::string path_;
  int fd_ = -1;
  rlimit saved_{};
  void (*savedSignal_)(int) = nullptr;
};

}  // namespace platform::io::testing
