#pragma once

#include <string>
#include <string_view>

namespace platform {

// What callers may branch on; everything else is told apart by its text only.
enum class ErrorKind {
  kOther,
  kEndOfStream,  // a stream has no more data: the normal end of a read loop
  kClosed,       // the stream or connection was closed by our side
  kTimeout,      // a deadline passed
};

// An error value: the text a log line shows, and a kind for callers that branch on it.
// Cheap to move; copies the text on copy.
class Error {
 public:
  explicit Error(std::string text, ErrorKind kind = ErrorKind::kOther)
      : text_(std::move(text)), kind_(kind) {}

  const std::string& Text() const { return text_; }
  ErrorKind Kind() const { return kind_; }
  bool Is(ErrorKind kind) const { return kind_ == kind; }

 private:
  std::string text_;
  ErrorKind kind_;
};

// The error of an operation that met `first` and then `later`: the texts joined by "; " in
// the order they occurred; the kind is the first error's.
Error Join(Error first, const Error& later);

}  // namespace platform
