// The serving of a program: a server that drains on the first termination request.
#include "platform/http/serve.h"

#include "platform/http/server.h"
#include "platform/process/termination.h"

namespace platform::http {

std::expected<void, platform::Error> ServeUntilTerminated(ServerSettings settings,
                                                          const Handler& handler,
                                                          const ServeEvents& events) {
  Server server(std::move(settings), handler);
  if (auto listening = server.Listen(); !listening) return std::unexpected(listening.error());
  auto watch = platform::process::TerminationWatch::Start(server.Context(), [&] {
    if (events.draining) events.draining();
    server.Drain();
  });
  if (!watch) return std::unexpected(watch.error());
  if (events.listening) events.listening();
  platform::Error ended = server.Serve();
  if (!ended.Is(platform::ErrorKind::kClosed)) return std::unexpected(ended);
  return {};
}

}  // namespace platform::http
