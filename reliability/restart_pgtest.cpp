// PostgreSQL stopped and started again while users are created through HandleCreateUser (over
// real sockets, by several clients at once) and through queries::CreateUser directly: failures
// while it is down, recovery once it is back, no leaked connection, no user without its
// clusters.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/queries/queries.h"
#include "platform/http/test_support.h"
#include "platform/orm/orm.h"
#include "platform/pq/run_blocking.h"
#include "platform/router/router.h"
#include "reliability/creation_router.h"
#include "reliability/creator_process.h"
#include "server/api/api.h"
#include "testsupport/pg_cluster.h"

namespace {

using namespace std::chrono_literals;
namespace http = platform::http;
namespace orm = platform::orm;

constexpr int kClients = 4;
constexpr std::string_view kCreationFailure = R"({"error": "data creation failure"})";
constexpr std::string_view kForm = R"({"username": "form-user", "password": "pw-Restart-1"})";

// The answers the clients got, counted by phase and outcome.
struct Tally {
  std::mutex mutex;
  int created = 0;                 // 201 with an empty body
  int failed = 0;                  // 500 with the creation failure body
  std::vector<std::string> other;  // anything else, as status and body
};

// A creation on a connection of its own: the answer, and whether the connection ended within
// a second of it. The server closes the connection as soon as the answer is out, however long
// the answer took; a connection that stays open longer is held by another process too.
struct Answer {
  http::testing::Response response;
  bool endedPromptly = false;
};

Answer Post(uint16_t port) {
  const std::string request =
      "POST /users HTTP/1.1\r\nHost: test\r\nConnection: close\r\nContent-Length: " +
      std::to_string(kForm.size()) + "\r\n\r\n" + std::string(kForm);
  http::testing::Client client(port);
  client.Send(request);
  client.CloseWrite();
  // The head, and the body of a failure: a creation's answer has none.
  std::string received;
  if (client.ReadUntil("\r\n\r\n", received, 60s) && received.starts_with("HTTP/1.1 500 ")) {
    client.ReadUntil(kCreationFailure, received, 60s);
  }
  Answer answer;
  answer.endedPromptly = client.ReadToEnd(received, 1s) == http::testing::Client::End::kOrderly;
  std::vector<http::testing::Response> responses = http::testing::ParseResponses(received);
  if (responses.size() != 1) throw std::runtime_error("expected one response");
  answer.response = std::move(responses[0]);
  return answer;
}

models::User UserWithClusters(int n) {
  models::User user;
  user.Username = "direct-" + std::to_string(n);
  user.Password = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA";
  for (int c = 0; c < 2; ++c) {
    models::ClusterConfig cluster;
    cluster.Name = "cluster-" + std::to_string(c);
    cluster.Server = "https://k8s.example:6443";
    cluster.Context = "ctx";
    cluster.User = "admin";
    user.Clusters.push_back(std::move(cluster));
  }
  return user;
}

TEST(DatabaseRestart, CreationsFailWhileDownAndRecoverWithoutLeaksOrPartialRows) {
  testsupport::PgCluster pg;
  reliability::ApplySchema(pg);

  auto sink = std::make_shared<http::testing::MemorySink>();
  auto opened = platform::pq::RunBlocking(orm::DB::Open(
      pg.ConnectionString(),
      orm::Options{.diagnostics = std::make_shared<platform::linelog::LineLogger>(sink, "\r\n"),
                   .slowThreshold = orm::kSlowThreshold,
                   .clock = nullptr}));
  ASSERT_TRUE(opened.has_value()) << opened.error().Text();
  std::unique_ptr<orm::DB> db = std::move(*opened);
  const api::App app(logger::New(true, sink), db.get());
  const auto router = reliability::CreationRouter(app);
  http::testing::TestServer server(*router);

  // 0: up, 1: stopping, 2: down, 3: starting, 4: up again. The clients tally each answer under
  // the phase in which it was both sent and received.
  std::atomic<int> phase = 0;
  std::atomic<bool> stop = false;
  Tally tallies[5];
  // Exchanges whose connection took over a second to end after the answer.
  std::atomic<int> slowAnswers = 0;
  // The clients send nothing while the database server starts: its processes would inherit
  // the sockets of the exchanges open at that moment (they are not close-on-exec) and hold
  // them open after the server closed them.
  std::atomic<int> inFlight = 0;
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      while (!stop) {
        ++inFlight;
        const int sent = phase;
        if (sent == 3) {
          --inFlight;
          std::this_thread::sleep_for(5ms);
          continue;
        }
        auto [response, endedPromptly] = Post(server.Port());
        if (!endedPromptly) ++slowAnswers;
        --inFlight;
        if (phase != sent) continue;
        Tally& tally = tallies[sent];
        std::lock_guard lock(tally.mutex);
        if (response.status == 201 && response.body.empty()) {
          ++tally.created;
        } else if (response.status == 500 && response.body == kCreationFailure) {
          ++tally.failed;
        } else {
          tally.other.push_back(std::to_string(response.status) + " " + response.body);
        }
      }
    });
  }
  std::atomic<int> directCreated = 0, directFailed = 0;
  std::thread direct([&] {
    for (int n = 0; !stop; ++n) {
      models::User user = UserWithClusters(n);
      auto created = platform::pq::RunBlocking(queries::CreateUser(*db, user));
      ++(created ? directCreated : directFailed);
      std::this_thread::sleep_for(5ms);
    }
  });

  std::this_thread::sleep_for(1s);
  phase = 1;
  pg.Stop();
  phase = 2;
  std::this_thread::sleep_for(1500ms);
  phase = 3;
  while (inFlight != 0) std::this_thread::sleep_for(1ms);
  pg.Start();
  phase = 4;
  // Then until each client could have created a few, or for at most 15 s.
  const auto started = std::chrono::steady_clock::now();
  for (int created = 0;
       created < 3 * kClients && std::chrono::steady_clock::now() < started + 15s;) {
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(tallies[4].mutex);
    created = tallies[4].created;
  }
  const auto recovered = std::chrono::steady_clock::now() - started;
  stop = true;
  for (std::thread& client : clients) client.join();
  direct.join();

  for (int p = 0; p < 5; ++p) {
    EXPECT_TRUE(tallies[p].other.empty()) << "phase " << p << ": " << tallies[p].other[0];
  }
  EXPECT_GT(tallies[0].created, 0);
  EXPECT_EQ(tallies[0].failed, 0);
  EXPECT_EQ(tallies[2].created, 0);
  EXPECT_GT(tallies[2].failed, 0);
  EXPECT_GT(tallies[4].created, 0) << tallies[4].failed << " failed after the start";
  EXPECT_EQ(slowAnswers, 0);
  EXPECT_GT(directCreated, 0);
  EXPECT_GT(directFailed, 0);

  const std::string log = sink->Take();
  EXPECT_NE(log.find("internal/queries/queries.cpp:"), std::string::npos) << log;
  EXPECT_NE(log.find(R"({"level":"warn","error":")"), std::string::npos);
  EXPECT_EQ(log.find("pw-Restart-1"), std::string::npos);

  // Every operation is over: each connection is back in the pool, and there are no more of
  // them than the clients, the direct creator and the ping of Open needed at once.
  const orm::Pool& pool = db->Connections();
  const size_t open = pool.OpenCount();
  EXPECT_LE(open, static_cast<size_t>(kClients + 1));
  EXPECT_EQ(pool.IdleCount(), open);
  const int onServer =
      std::stoi(pg.Psql("SELECT count(*) FROM pg_stat_activity WHERE usename = 'vantrel'"));
  EXPECT_LE(onServer, static_cast<int>(open));

  // No user row without its clusters, no cluster without its user.
  EXPECT_EQ(pg.Psql("SELECT count(*) FROM users u WHERE username LIKE 'direct-%' AND "
                    "(SELECT count(*) FROM cluster_configs c WHERE c.user_id = u.id) <> 2"),
            "0\n");
  EXPECT_EQ(pg.Psql("SELECT count(*) FROM users WHERE username LIKE 'direct-%'"),
            std::to_string(directCreated.load()) + "\n");
  EXPECT_EQ(pg.Psql("SELECT count(*) FROM cluster_configs c WHERE NOT EXISTS "
                    "(SELECT 1 FROM users u WHERE u.id = c.user_id)"),
            "0\n");

  std::cout << "held: " << tallies[0].created << " created before the stop, " << tallies[2].failed
            << " answered 500 while down, " << tallies[4].created
            << " created after the start (within "
            << std::chrono::duration_cast<std::chrono::milliseconds>(recovered).count()
            << " ms); direct creations " << directCreated << " stored whole, " << directFailed
            << " failed; pool " << open << " open, " << pool.IdleCount() << " idle, " << onServer
            << " on the server; " << slowAnswers
            << " connections took over a second to end after the answer\n";
}

}  // namespace
