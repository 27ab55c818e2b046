#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "internal/adapter/adapter.h"
#include "internal/logger/logger.h"
#include "internal/ok/ok.h"
#include "platform/http/serve.h"
#include "platform/io/standard_streams.h"
#include "platform/linelog/linelog.h"
#include "platform/systemd/notify.h"
#include "server/api/api.h"
#include "server/router/router.h"

namespace {

constexpr std::string_view kAddress = ":8080";
constexpr std::string_view kPort = "8080";
constexpr auto kReadTimeout = std::chrono::seconds(30);
constexpr auto kWriteTimeout = std::chrono::seconds(30);
constexpr auto kIdleTimeout = std::chrono::seconds(120);
// What all connections together may hold for request heads beyond 16 KiB each.
constexpr size_t kHeadBudget = size_t{256} << 20;

// Writes the fatal line with `error`, which ends the process with exit status 1.
[[noreturn]] void Fail(const logger::Logger& log, const platform::Error& error) {
  log.Fatal().AddError(error).Emit("");
  // Only a level filter that dropped the fatal event could bring us here.
  std::_Exit(EXIT_FAILURE);
}

// The start-up failure line, for anything that kept the server from serving; the cause is not
// shown: the line stands alone. Returns the exit status.
int FailedServe() {
  platform::linelog::Stderr().Print("Server startup failed");
  return EXIT_FAILURE;
}

// Tells the service manager `state`, when one listens; a failure is reported and changes
// nothing else.
void Tell(std::string_view state) {
  if (auto told = platform::systemd::Notify(state); !told) {
    platform::linelog::Stderr().Print(told.error().Text());
  }
}

// Listens and serves until a termination request has drained the server, which ends the process
// with exit status 0, or until serving failed: returns the exit status 1.
int Serve(const platform::http::ServerSettings& settings, const platform::http::Handler& routes) {
  auto served = platform::http::ServeUntilTerminated(
      settings, routes,
      {.listening = [] { Tell("READY=1"); },
       .draining =
           [] {
             Tell("STOPPING=1");
             platform::linelog::Stderr().Print(
                 "Shutting down: no new connections; finishing open ones");
           }});
  if (!served) return FailedServe();
  platform::linelog::Stderr().Print("Shut down: every connection closed");
  // The process ends as it would when killed: the database handle and the rest are not torn
  // down, and every line is written already.
  std::_Exit(EXIT_SUCCESS);
}

// The start-up sequence. Returns only when serving has ended, with the exit status.
int Run() {
  logger::Logger log = logger::NewConsole(true);

  // A missing or unreadable password setting ends start-up before the database is tried.
  std::expected<std::string, platform::Error> password = adapter::Password();
  if (!password) Fail(log, password.error());

  // The handle lives as long as the process; a failed open has written its diagnostic.
  std::expected<std::unique_ptr<platform::orm::DB>, platform::Error> db = adapter::New(*password);
  ok::Hello();
  if (!db) Fail(log, db.error());

  const api::App app = api::New(log, db->get());
  const auto routes = router::New(app);

  log.Info().Emitf("Starting server %v", kPort);
  platform::http::ServerSettings settings;
  settings.address = std::string(kAddress);
  settings.readTimeout = kReadTimeout;
  settings.writeTimeout = kWriteTimeout;
  settings.idleTimeout = kIdleTimeout;
  settings.headBudget = kHeadBudget;
  return Serve(settings, *routes);
}

}  // namespace

int main() {
  // Before anything opens a descriptor, so that none takes the number of a closed stream.
  if (auto secured = platform::io::SecureStandardStreams(); !secured) {
    platform::linelog::Stderr().Print("standard streams: " + secured.error().Text());
    return EXIT_FAILURE;
  }
  return Run();
}
