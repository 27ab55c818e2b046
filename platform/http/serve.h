#pragma once

#include <expected>
#include <functional>

#include "platform/error/error.h"
#include "platform/http/handler.h"
#include "platform/http/settings.h"

namespace platform::http {

// What ServeUntilTerminated tells its caller on the way; either may be left empty.
struct ServeEvents {
  // Once the server listens, before the first connection is accepted.
  std::function<void()> listening;
  // When a termination request has begun the drain, on the acceptor's thread.
  std::function<void()> draining;
};

// A program's serving: listens on settings.address and serves with `handler` until a
// termination request (SIGTERM or SIGINT, watched as platform::process::TerminationWatch
// says) has drained the server, and succeeds then. Fails when the server could not listen, its
// I/O threads or the watch could not be started, or accepting failed for good; the error says
// why. A second termination request ends the process at once.
[[nodiscard]] std::expected<void, platform::Error> ServeUntilTerminated(
    ServerSettings settings, const Handler& handler, const ServeEvents& events = {});

}  // namespace platform::http
