#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace platform::io {

// A byte sink that takes each finished line in one call. Implementations must be safe
// for concurrent calls and write the bytes of one call whole before those of the next.
class Sink {
 public:
  virtual ~Sink() = default;
  [[nodiscard]] virtual std::expected<void, platform::Error> Write(std::string_view bytes) = 0;
};

// Writes to a file descriptor it does not own; each call is written to its end (EINTR, short
// writes and a full non-blocking pipe are waited out), so lines never interleave. A call of at
// most PIPE_BUF bytes is one write(2), which the kernel keeps whole on pipes and files, so such
// calls run side by side; a longer call runs alone.
// A write that fails after part of a call reached the descriptor (a full disk) leaves a cut
// line there. The next call written then starts with a line feed, sent with it (in the one
// write(2) of a call the kernel keeps whole), so the fragment stays a line of its own and every
// line after it is whole; the caller of the cut call gets its error as for any failed write.
// Only a call that meets the descriptor at the very moment of the cut can miss it, and then
// only if space comes back within that moment.
class FileSink final : public Sink {
 public:
  explicit FileSink(int fd) : fd_(fd) {}
  [[nodiscard]] std::expected<void, platform::Error> Write(std::string_view bytes) override;

 private:
  // Writes `bytes` when no cut line precedes them (under either lock); a call cut short marks
  // one.
  [[nodiscard]] std::expected<void, platform::Error> WriteMarkingCut(std::string_view bytes);
  // Writes `bytes` after a cut line, on a line of their own (under the exclusive lock).
  [[nodiscard]] std::expected<void, platform::Error> WriteOnLineOfItsOwn(std::string_view bytes);

  const int fd_;
  std::shared_mutex mutex_;  // shared by calls the kernel keeps whole, exclusive for others
  // The descriptor ends inside a line. Set under either lock, cleared under the exclusive one.
  std::atomic<bool> lineCut_ = false;
};

// Accepts and drops everything.
class DiscardSink final : public Sink {
 public:
  [[nodiscard]] std::expected<void, platform::Error> Write(std::string_view) override { return {}; }
};

// Keeps every call, for tests and for checking what was written. Safe for concurrent calls.
class MemorySink final : public Sink {
 public:
  [[nodiscard]] std::expected<void, platform::Error> Write(std::string_view bytes) override;
  // The calls so far, one string each.
  std::vector<std::string> Writes() const;
  // The calls so far, joined.
  std::string Text() const;
  // Text, leaving the sink empty.
  std::string Take();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> writes_;  // guarded by mutex_
};

// The process's standard output, shared by everything that writes lines to it.
std::shared_ptr<Sink> Stdout();

}  // namespace platform::io
