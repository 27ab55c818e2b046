// A test program for fault and secrets tests: HandleCreateUser mounted at "POST /users" on a
// server on a free port of 127.0.0.1, while a loop creates users with two clusters each
// through queries::CreateUser, back to back, until the process is killed.
//
// The database connection string comes from VANTREL_TEST_DSN. The loop's users are named
// "loop-<n>" with the plain password "<VANTREL_TEST_LOOP_PASSWORD><n>" hashed as a form would
// be. Log lines and the diagnostics of failed operations go to standard output; once serving, "port
// <port>" is written to standard error.
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <memory>
#include <string>

#include "internal/queries/queries.h"
#include "platform/http/test_support.h"
#include "platform/orm/orm.h"
#include "platform/pq/run_blocking.h"
#include "platform/router/router.h"
#include "reliability/creation_router.h"
#include "server/api/api.h"

namespace {

namespace http = platform::http;
namespace orm = platform::orm;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

models::ClusterConfig Cluster(int n) {
  models::ClusterConfig cluster;
  cluster.Name = "cluster-" + std::to_string(n);
  cluster.Server = "https://k8s.example:6443";
  cluster.Context = "ctx-" + std::to_string(n);
  cluster.User = "admin";
  return cluster;
}

}  // namespace

int main() {
  // Only failed operations are diagnosed: the tests read the log lines on standard output, and
  // a loaded machine makes creates slow now and then.
  auto opened = platform::pq::RunBlocking(orm::DB::Open(
      Env("VANTREL_TEST_DSN"),
      orm::Options{
          .diagnostics = nullptr, .slowThreshold = std::chrono::hours(1), .clock = nullptr}));
  if (!opened) return 1;
  std::unique_ptr<orm::DB> db = std::move(*opened);
  const logger::Logger log = logger::NewConsole(false);
  const api::App app(log, db.get());
  const auto router = reliability::CreationRouter(app);
  http::testing::TestServer server(*router);
  std::fprintf(stderr, "port %u\n", static_cast<unsigned>(server.Port()));

  const std::string loopPassword = Env("VANTREL_TEST_LOOP_PASSWORD");
  for (int n = 0;; ++n) {
    models::CreateUserForm form;
    form.Username = "loop-" + std::to_string(n);
    form.Password = models::SecretText(loopPassword + std::to_string(n));
    std::expected<models::User, platform::Error> user = form.ToUser();
    if (!user) return 1;
    user->Clusters.push_back(Cluster(0));
    user->Clusters.push_back(Cluster(1));
    auto created = platform::pq::RunBlocking(queries::CreateUser(*db, *user));
    if (created) {
      log.Info().Emitf("New user created: %d", (*created)->ID);
    } else {
      log.Warn().AddError(created.error()).Emit("");
    }
  }
}
