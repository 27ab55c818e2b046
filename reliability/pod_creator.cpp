// A test program for the topology test: the product's start-up against the database (the
// password setting, then the handle on localhost:5400 through the product's adapter), serving
// the product's routes and HandleCreateUser at "POST /users" beside them on port 8080 of every
// interface. It stands for the server in a pod whose pooler is on localhost:5400: the
// balancer's checks and wrk ask GET /api/users of it, the creation client POST /users.
//
// As in the product, a failed password setting or database open ends it with a fatal log line
// and exit status 1 (the open's diagnostic before it), and so does serving that fails; SIGTERM
// or SIGINT drains it as it drains the product (platform::http::ServeUntilTerminated) and ends
// it with status 0, a second one at once.
#include <cstdlib>
#include <expected>
#include <memory>
#include <string>

#include "internal/adapter/adapter.h"
#include "internal/logger/logger.h"
#include "platform/http/serve.h"
#include "platform/http/test_support.h"
#include "reliability/creation_router.h"
#include "server/api/api.h"
#include "server/router/router.h"

namespace {

// Port 8080 of every interface, with the time-outs of servers under test.
platform::http::ServerSettings settings() {
  platform::http::ServerSettings s = platform::http::testing::TestSettings();
  s.address = ":8080";
  return s;
}

}  // namespace

int main() {
  const logger::Logger log = logger::NewConsole(false);
  std::expected<std::string, platform::Error> password = adapter::Password();
  if (!password) log.Fatal().AddError(password.error()).Emit("");
  std::expected<std::unique_ptr<platform::orm::DB>, platform::Error> db = adapter::New(*password);
  if (!db) log.Fatal().AddError(db.error()).Emit("");
  const api::App app = api::New(log, db->get());
  const auto routes = router::New(app);
  reliability::RouteCreation(*routes, app);
  return platform::http::ServeUntilTerminated(settings(), *routes) ? EXIT_SUCCESS : EXIT_FAILURE;
}
