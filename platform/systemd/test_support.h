#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "testsupport/fd.h"

// The service manager's side of the notification protocol, for tests of Notify and of the
// programs that call it.
namespace platform::systemd::testing {

// A datagram socket of the kind a service manager listens on: bound to a fresh path in a
// temporary folder, or to a fresh abstract name. Bound from construction (which throws
// std::runtime_error when it cannot be) until destruction, which removes the path and its
// folder.
class NotifyReceiver {
 public:
  enum class Kind { kPath, kAbstract };

  explicit NotifyReceiver(Kind kind = Kind::kPath);
  ~NotifyReceiver();
  NotifyReceiver(const NotifyReceiver&) = delete;
  NotifyReceiver& operator=(const NotifyReceiver&) = delete;

  // The socket's name as NOTIFY_SOCKET gives it: the path, or '@' and the abstract name.
  const std::string& Name() const { return name_; }
  // The next datagram, or nothing when none arrives within `timeout`.
  std::optional<std::string> Receive(std::chrono::milliseconds timeout) const;

 private:
  testsupport::Fd fd_;
  std::string dir_;  // empty for an abstract name
  std::string name_;
};

}  // namespace platform::systemd::testing
