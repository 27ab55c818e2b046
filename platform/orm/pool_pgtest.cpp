/*
 * Runs pool operations as coroutines, mostly against a live PostgreSQL server, and checks how many
 * connections are open, idle and reused. A coroutine acquires a lease, runs a statement and drops
 * the lease when its frame ends, which is what returns the connection. The closing counts
 * therefore hold only once those frames are gone. Where a test must tell connections apart it asks
 * for pg_backend_pid(), since each connection has a server process of its own.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <set>
#include <thread>

#include "platform/orm/pool.h"
#include "platform/pq/run_blocking.h"
#include "testsupport/pg_cluster.h"

namespace platform::orm {
namespace {

namespace asio = boost::asio;

TEST(PoolTest, OperationsBeyondTheLimitWaitForAConnectionGivenBack) {
  Pool pool(pq::Config::Parse(testsupport::SharedPgCluster().ConnectionString()).value(), 2);
  constexpr int kOperations = 8;
  std::mutex mutex;
  std::set<std::string> backends;
  std::vector<std::string> failures;
  asio::io_context context;
  for (int i = 0; i < kOperations; ++i) {
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
          std::expected<Lease, Error> lease = co_await pool.Acquire();
          // Starts as an error, so that an operation that got no lease is reported below like a
          // failed statement.
          std::expected<pq::Result, Error> rows = std::unexpected(Error("no lease"));
          if (lease) {
            // The sleep keeps both connections out long enough for the other operations to find
            // none idle and have to wait.
            rows =
                co_await lease->Connection().Execute("SELECT pg_backend_pid(), pg_sleep(0.05)", {});
          }
          // Four threads run these coroutines, so the shared set and list need the lock. No
          // co_await follows it, so it is never held across a suspension.
          std::lock_guard lock(mutex);
          if (rows) {
            backends.insert(std::string(*rows->Value(0, 0)));
          } else {
            failures.push_back(rows.error().Text());
          }
          // Checked while this operation still holds its lease: the lease is declared first and so
          // destroyed last.
          EXPECT_LE(pool.OpenCount(), 2u);
        },
        asio::detached);
  }
  std::vector<std::jthread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { context.run(); });
  // Destroying a jthread joins it, and run() returns only when the context has no work left, so
  // the results can be read without the lock from here on.
  threads.clear();
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(failures.empty()) << failures.front();
  // Exactly two: eight operations shared the two connections, and none was replaced on the way.
  EXPECT_EQ(backends.size(), 2u);
  EXPECT_EQ(pool.IdleCount(), 2u);
}

TEST(PoolTest, AFailedOpenGivesItsPlaceBack) {
  // With room for a single connection, a place kept by the first failed open would leave none for
  // the other two operations, and the count of 3 would not be reached.
  Pool pool(pq::Config::Parse("host=localhost port=" + std::to_string(testsupport::FreePort()) +
                              " user=vantrel dbname=vantrel sslmode=disable")
                .value(),
            1);
  asio::io_context context;
  // A plain int is enough, as only this thread runs the context.
  int failures = 0;
  for (int i = 0; i < 3; ++i) {
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
          std::expected<Lease, Error> lease = co_await pool.Acquire();
          if (!lease) ++failures;
        },
        asio::detached);
  }
  context.run();
  EXPECT_EQ(failures, 3);
  EXPECT_EQ(pool.OpenCount(), 0u);
}

TEST(PoolTest, ConnectionsServeLeasesOnEveryIoContext) {
  Pool pool(pq::Config::Parse(testsupport::SharedPgCluster().ConnectionString()).value(), 2);
  // As at start-up: the first connection is opened and used on an io_context that is gone
  // when the next lease takes it.
  std::expected<std::string, Error> warm =
      pq::RunBlocking([&]() -> asio::awaitable<std::expected<std::string, Error>> {
        std::expected<Lease, Error> lease = co_await pool.Acquire();
        if (!lease) co_return std::unexpected(lease.error());
        std::expected<pq::Result, Error> rows =
            co_await lease->Connection().Execute("SELECT 1", {});
        if (!rows) co_return std::unexpected(rows.error());
        co_return std::string(*rows->Value(0, 0));
      }());
  ASSERT_TRUE(warm.has_value()) << warm.error().Text();

  // Then two connections go back and forth between leases on two io_contexts, each run by
  // its own thread, as the server's I/O threads do.
  constexpr int kPerContext = 4;
  // 2 contexts with 4 coroutines of 25 leases each make 200 leases over 2 connections, so
  // connections keep changing threads.
  constexpr int kLeases = 25;
  std::mutex mutex;
  std::vector<std::string> failures;
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  for (int c = 0; c < 2; ++c) {
    // The hint of 1 tells Asio that one thread runs this context, which the thread loop below
    // keeps to.
    contexts.push_back(std::make_unique<asio::io_context>(1));
    for (int i = 0; i < kPerContext; ++i) {
      asio::co_spawn(
          *contexts.back(),
          [&]() -> asio::awaitable<void> {
            for (int n = 0; n < kLeases; ++n) {
              // Execute takes a span and does not own the arguments, so they live in a named
              // vector that outlasts both statements.
              const std::vector<pq::Param> params = {{std::to_string(n)}};
              std::expected<Lease, Error> lease = co_await pool.Acquire();
              std::expected<pq::Result, Error> rows = std::unexpected(Error("no lease"));
              if (lease) {
                rows = co_await lease->Connection().Execute("SELECT $1::int", params);
              }
              if (rows) {
                // A second statement on the same lease gives a different value: for n = 4 the
                // first returns 4 and this one 5, so a result left over from the first would show
                // as a failure.
                rows = co_await lease->Connection().Execute("SELECT $1::int + 1", params);
              }
              // Going on to the next round ends this lease, so the connection goes back before the
              // coroutine asks for another.
              if (rows && rows->Value(0, 0) == std::to_string(n + 1)) continue;
              std::lock_guard lock(mutex);
              failures.push_back(rows ? std::string(*rows->Value(0, 0)) : rows.error().Text());
            }
          },
          asio::detached);
    }
  }
  {
    // The enclosing block joins both threads at its end, before the contexts they run are
    // destroyed.
    std::vector<std::jthread> threads;
    for (auto& context : contexts) threads.emplace_back([&context] { context->run(); });
  }
  // The idle connections outlive the contexts they were last used on; the counts below show that
  // destroying the contexts closes neither.
  contexts.clear();
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_EQ(pool.OpenCount(), 2u);
  EXPECT_EQ(pool.IdleCount(), 2u);
}

// Runs `work` to its end on `context`, which stays usable afterwards, and returns its result.
std::string RunOn(asio::io_context& context, std::function<asio::awaitable<std::string>()> work) {
  std::string result;
  asio::co_spawn(
      context, [&]() -> asio::awaitable<void> { result = co_await work(); },
      [](std::exception_ptr failure) {
        // Thrown out of context.run() below, so an exception in the work reaches the test instead
        // of being lost.
        if (failure) std::rethrow_exception(failure);
      });
  // A context whose run() ran out of work stays stopped, and another run() would return at once;
  // restart() clears that and must come before it.
  context.restart();
  context.run();
  return result;
}

// The backend of a connection leased from `pool`, or the error's text.
asio::awaitable<std::string> Backend(Lease& lease) {
  std::expected<pq::Result, Error> rows =
      co_await lease.Connection().Execute("SELECT pg_backend_pid()", {});
  co_return rows ? std::string(*rows->Value(0, 0)) : "error: " + rows.error().Text();
}

TEST(PoolTest, ALeasePrefersAConnectionLastLeasedOnItsOwnIoContext) {
  Pool pool(pq::Config::Parse(testsupport::SharedPgCluster().ConnectionString()).value(), 2);
  auto first = std::make_unique<asio::io_context>();
  asio::io_context second;
  auto one = [&]() -> asio::awaitable<std::string> {
    std::expected<Lease, Error> lease = co_await pool.Acquire();
    if (!lease) co_return "error: " + lease.error().Text();
    co_return co_await Backend(*lease);
  };
  // Both connections were last leased on the first io_context; `last` was given back last.
  std::string last;
  std::string other;
  // Both leases are held at once, which forces two connections to be opened rather than one used
  // twice.
  RunOn(*first, [&]() -> asio::awaitable<std::string> {
    std::expected<Lease, Error> a = co_await pool.Acquire();
    std::expected<Lease, Error> b = co_await pool.Acquire();
    if (!a || !b) co_return "no lease";
    last = co_await Backend(*a);
    other = co_await Backend(*b);
    co_return "";  // b goes back first, then a
  });
  ASSERT_EQ(pool.IdleCount(), 2u);
  ASSERT_NE(last, other);
  // Neither connection was last leased on this context, so the most recently returned one is
  // taken.
  EXPECT_EQ(RunOn(second, one), last);
  // `last`, given back last again, is now registered with the second io_context.
  EXPECT_EQ(RunOn(*first, one), other);
  // `other` came back more recently, yet `last` is chosen, because its previous lease was on this
  // context.
  EXPECT_EQ(RunOn(second, one), last);

  // The first io_context goes while a connection is still registered with it; both serve
  // leases elsewhere afterwards.
  first.reset();
  std::string both = RunOn(second, [&]() -> asio::awaitable<std::string> {
    std::expected<Lease, Error> a = co_await pool.Acquire();
    std::expected<Lease, Error> b = co_await pool.Acquire();
    if (!a || !b) co_return "no lease";
    std::string backendA = co_await Backend(*a);
    std::string backendB = co_await Backend(*b);
    co_return backendA + " " + backendB;
  });
  // Only the pair matters here, so either order is accepted.
  EXPECT_TRUE(both == last + " " + other || both == other + " " + last) << both;
  EXPECT_EQ(pool.OpenCount(), 2u);
}

TEST(PoolTest, ALeaseAbandonedWithItsIoContextGivesItsPlaceBack) {
  Pool pool(pq::Config::Parse(testsupport::SharedPgCluster().ConnectionString()).value(), 1);
  {
    // The operation is suspended in its statement when its io_context goes: the frame that
    // holds the lease is destroyed there, and with it the connection, inside a statement.
    asio::io_context context;
    bool started = false;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
          std::expected<Lease, Error> lease = co_await pool.Acquire();
          if (!lease) co_return;
          started = true;
          [[maybe_unused]] std::expected<pq::Result, Error> rows =
              co_await lease->Connection().Execute("SELECT pg_sleep(5)", {});
        },
        asio::detached);
    // Waits up to 200 x 10 ms = 2 s for the lease. The flag needs no lock, since the coroutine
    // runs on this thread inside run_for.
    for (int i = 0; i < 200 && !started; ++i) context.run_for(std::chrono::milliseconds(10));
    // Lets the exchange get further under way, while staying far short of the statement's 5 s.
    context.run_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(started);
  }
  // A connection dropped inside a statement is not idle, so it is closed instead of being kept for
  // reuse.
  EXPECT_EQ(pool.OpenCount(), 0u);
  asio::io_context next;
  // The limit is 1, so this lease can be had only if the abandoned one gave its place back.
  EXPECT_EQ(RunOn(next,
                  [&]() -> asio::awaitable<std::string> {
                    std::expected<Lease, Error> lease = co_await pool.Acquire();
                    if (!lease) co_return "error: " + lease.error().Text();
                    std::expected<pq::Result, Error> rows =
                        co_await lease->Connection().Execute("SELECT 1", {});
                    co_return rows ? std::string(*rows->Value(0, 0))
                                   : "error: " + rows.error().Text();
                  }),
            "1");
  EXPECT_EQ(pool.OpenCount(), 1u);
}

TEST(PoolTest, AssigningToALeaseGivesItsConnectionBack) {
  Pool pool(pq::Config::Parse(testsupport::SharedPgCluster().ConnectionString()).value(), 2);
  // What went wrong, if anything.
  std::string failure = pq::RunBlocking([&]() -> asio::awaitable<std::string> {
    std::expected<Lease, Error> kept = co_await pool.Acquire();
    std::expected<Lease, Error> other = co_await pool.Acquire();
    if (!kept || !other) co_return "no lease";
    *kept = std::move(*other);
    // The connection `kept` held before is now idle, while the one moved from `other` is still
    // leased.
    if (pool.IdleCount() != 1)
      co_return "idle while one is leased: " + std::to_string(pool.IdleCount());
    // The lease must work with the connection it took over.
    std::expected<pq::Result, Error> rows = co_await kept->Connection().Execute("SELECT 1", {});
    co_return rows ? "" : rows.error().Text();
  }());
  EXPECT_EQ(failure, "");
  EXPECT_EQ(pool.OpenCount(), 2u);
  // The emptied `other` returns nothing when it is destroyed, so two connections are counted, not
  // three.
  EXPECT_EQ(pool.IdleCount(), 2u);
}

}  // namespace
}  // namespace platform::orm
