#pragma once

#include <expected>
#include <string_view>

#include "platform/error/error.h"

// Tells the service manager what the service is doing, by the notification protocol of
// systemd (sd_notify(3)): a datagram of "KEY=value" lines to the AF_UNIX socket that the
// environment variable NOTIFY_SOCKET names. A few lines of our own rather than libsystemd, so
// the program links no library for it and its package depends on none.
namespace platform::systemd {

// Sends `state` (for example "READY=1" or "STOPPING=1") as one datagram to the socket
// NOTIFY_SOCKET names: a file system path (starting with '/') or an abstract socket name
// (starting with '@', which stands for the name's leading NUL byte). Without NOTIFY_SOCKET, or
// with it empty, sends nothing and succeeds: the service was not started by a manager that
// listens. Fails, with a text naming NOTIFY_SOCKET and its value, when the value is of neither
// form or too long for a socket address, or when the datagram cannot be sent (nothing listens
// there, no permission). Never waits: a receiver whose queue is full fails the send. Any thread
// may call it; it reads the environment, so no thread may change the environment meanwhile.
[[nodiscard]] std::expected<void, platform::Error> Notify(std::string_view state);

}  // namespace platform::systemd
