#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/error/error.h"

namespace platform::io {

// A byte sink that takes each finished line in one call. Implementations must be safe
// for concurrent calls and write the bytes of one call whole before those of the next.
class Sink {
 public:
  virtual ~Sink() = default;
  [[nodiscard]] virtual std::expected<void, platform::Error> Write(std::string_view bytes) = 0;
};

// Writes to a file descriptor it does not own. Concurrent calls are taken one after another,
// and each call is written to its end (short writes and EINTR are retried), so lines never
// interleave.
class FileSink final : public Sink {
 public:
  explicit FileSink(int fd) : fd_(fd) {}
  [[nodiscard]] std::expected<void, platform::Error> Write(std::string_view bytes) override;

 private:
  const int fd_;
  std::mutex mutex_;  // serialises whole calls
};

// Accepts and drops everything.
class DiscardSink final : public Sink {
 public:
  [[nodiscard]] std::expected<void, platform::Error> Write(std::string_view) override { return {}; }
};

// The process's standard output, shared by everything that writes lines to it.
std::shared_ptr<Sink> Stdout();

}  // namespace platform::io
