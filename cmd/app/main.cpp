#include <cstdlib>
#include <string_view>

#include "internal/logger/logger.h"
#include "platform/http/server.h"
#include "platform/linelog/linelog.h"
#include "server/api/api.h"
#include "server/router/router.h"

namespace {

constexpr std::string_view kAddress = ":8080";
constexpr std::string_view kPort = "8080";
constexpr auto kReadTimeout = std::chrono::seconds(30);
constexpr auto kWriteTimeout = std::chrono::seconds(30);
constexpr auto kIdleTimeout = std::chrono::seconds(120);

// The start-up sequence. Returns only when serving has ended, with the exit status.
int Run() {
  logger::Logger log = logger::NewConsole(true);

  // The database handle joins here once it can be opened; until then the App has none.
  platform::orm::DB* db = nullptr;

  const api::App app = api::New(log, db);
  const auto routes = router::New(app);

  log.Info().Emitf("Starting server %v", kPort);
  platform::http::ServerSettings settings;
  settings.address = std::string(kAddress);
  settings.readTimeout = kReadTimeout;
  settings.writeTimeout = kWriteTimeout;
  settings.idleTimeout = kIdleTimeout;
  // The error that ended serving is not shown: the failure line stands alone.
  [[maybe_unused]] platform::Error ended = platform::http::ListenAndServe(settings, *routes);
  platform::linelog::Stderr().Print("Server startup failed");
  return EXIT_FAILURE;
}

}  // namespace

int main() { return Run(); }
