// Transactions per second of queries::CreateUser on a ready User (password already hashed, no
// HTTP): `clients` coroutines, each creating users one after another for `seconds` after one
// second of warm-up, on min(clients, 4) threads. Prints "tps N".
//
//   orm_bench CONNECTION_STRING CLIENTS SECONDS
#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/queries/queries.h"
#include "platform/pq/run_blocking.h"

namespace {

namespace asio = boost::asio;
namespace orm = platform::orm;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kHash =
    "$argon2id$v=19$m=19456,t=2,p=1$YmVuY2hzYWx0YmVuY2g$"
    "Jm0B5kD2n7Yl0vKf8sQm6oWb3c1xZ9eT4uR7yA2pLhE";

// Shared by the clients on all threads, hence the atomics; main reads the totals only after
// joining those threads.
struct Counters {
  std::atomic<int64_t> created{0};
  std::atomic<int64_t> failed{0};
};

// `db` and `counters` are held by reference across suspensions, so both must outlive the
// coroutine. They do: main owns them and joins the threads before it returns.
asio::awaitable<void> Client(orm::DB& db, Clock::time_point measureFrom, Clock::time_point end,
                             Counters& counters) {
  // The deadline is tested only between creates, so one already under way at `end` runs to
  // completion.
  while (Clock::now() < end) {
    models::User user;
    user.Username = "bench";
    user.Password = std::string(kHash);
    std::expected<models::User*, platform::Error> created = co_await queries::CreateUser(db, user);
    const Clock::time_point now = Clock::now();
    // A create counts by when it finishes: one begun in the warm-up and done after `measureFrom`
    // counts, one done at `end` or later does not.
    if (now < measureFrom || now >= end) continue;
    if (created) {
      ++counters.created;
    } else {
      ++counters.failed;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s CONNECTION_STRING CLIENTS SECONDS\n", argv[0]);
    return 2;
  }
  const int clients = std::atoi(argv[2]);
  const auto duration = std::chrono::seconds(std::atoi(argv[3]));
  const auto warmUp = std::chrono::seconds(1);

  // Opened before `measureFrom` is taken, so the time this needs stays out of the warm-up and the
  // measurement.
  auto db = platform::pq::RunBlocking(orm::DB::Open(
      argv[1], orm::Options{.diagnostics = std::make_shared<platform::linelog::LineLogger>(
                                std::make_shared<platform::io::DiscardSink>(), ""),
                            .slowThreshold = orm::kSlowThreshold,
                            .clock = nullptr}));
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().Text().c_str());
    return 1;
  }

  // One io_context per thread, as the server runs its I/O threads; clients dealt out in turn.
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  for (int i = 0; i < std::min(clients, 4); ++i) {
    contexts.push_back(std::make_unique<asio::io_context>(1));
  }
  Counters counters;
  const Clock::time_point measureFrom = Clock::now() + warmUp;
  const Clock::time_point end = measureFrom + duration;
  for (int i = 0; i < clients; ++i) {
    // Six clients on four contexts give the first two contexts two clients each and the others
    // one. Spawning comes before the threads start because run() returns at once on a context
    // without work.
    asio::co_spawn(*contexts[i % contexts.size()], Client(**db, measureFrom, end, counters),
                   asio::detached);
  }
  std::vector<std::thread> threads;
  for (auto& context : contexts) threads.emplace_back([&context] { context->run(); });
  for (std::thread& thread : threads) thread.join();

  // A single failed create in the measured window voids the run: no rate is printed.
  if (counters.failed > 0) {
    std::fprintf(stderr, "%lld creates failed\n", static_cast<long long>(counters.failed.load()));
    return 1;
  }
  // Divides by the seconds asked for, without the warm-up: 5000 creates in 10 seconds print "tps
  // 500.0".
  std::printf("tps %.1f\n", static_cast<double>(counters.created) /
                                std::chrono::duration<double>(duration).count());
  return 0;
}
