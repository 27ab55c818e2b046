// A test program for the tests of the log's readers: the product's start-up and output (the
// password setting, the handle on localhost:5400 through the product's adapter, the greeting,
// the start line), with HandleCreateUser behind the request log at "POST /api/users" on port
// 8080. Its request-log lines carry the creation's statuses (201, 422, 500), where the
// product's one route answers 200 only, and a creation while the database is down writes the
// diagnostic of a failed operation.
#include <cstdlib>
#include <expected>
#include <memory>
#include <string>

#include "internal/adapter/adapter.h"
#include "internal/logger/logger.h"
#include "internal/ok/ok.h"
#include "platform/http/serve.h"
#include "platform/http/test_support.h"
#include "platform/linelog/linelog.h"
#include "platform/router/router.h"
#include "server/api/api.h"
#include "server/requestlog/requestlog.h"

int main() {
  const logger::Logger log = logger::NewConsole(false);
  std::expected<std::string, platform::Error> password = adapter::Password();
  if (!password) log.Fatal().AddError(password.error()).Emit("");
  std::expected<std::unique_ptr<platform::orm::DB>, platform::Error> db = adapter::New(*password);
  ok::Hello();
  if (!db) log.Fatal().AddError(db.error()).Emit("");
  const api::App app = api::New(log, db->get());
  platform::router::Router router;
  router.Handle("POST", "/api/users",
                requestlog::NewHandler(
                    std::make_unique<platform::http::HandlerFunc>(
                        [&app](platform::http::ResponseWriter& w, platform::http::Request& r) {
                          return app.HandleCreateUser(w, r);
                        }),
                    log));
  log.Info().Emitf("Starting server %v", "8080");
  platform::http::ServerSettings settings = platform::http::testing::TestSettings();
  settings.address = ":8080";
  if (platform::http::ServeUntilTerminated(settings, router)) return EXIT_SUCCESS;
  platform::linelog::Stderr().Print("Server startup failed");
  return EXIT_FAILURE;
}
