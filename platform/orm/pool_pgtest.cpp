#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <set>
#include <thread>

#include "platform/orm/pool.h"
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
          std::expected<pq::Result, Error> rows = std::unexpected(Error("no lease"));
          if (lease) {
            rows =
                co_await lease->Connection().Execute("SELECT pg_backend_pid(), pg_sleep(0.05)", {});
          }
          std::lock_guard lock(mutex);
          if (rows) {
            backends.insert(std::string(*rows->Value(0, 0)));
          } else {
            failures.push_back(rows.error().Text());
          }
          EXPECT_LE(pool.OpenCount(), 2u);
        },
        asio::detached);
  }
  std::vector<std::jthread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { context.run(); });
  threads.clear();
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_EQ(backends.size(), 2u);
  EXPECT_EQ(pool.IdleCount(), 2u);
}

TEST(PoolTest, AFailedOpenGivesItsPlaceBack) {
  Pool pool(pq::Config::Parse("host=localhost port=" + std::to_string(testsupport::FreePort()) +
                              " user=vantrel dbname=vantrel sslmode=disable")
                .value(),
            1);
  asio::io_context context;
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

}  // namespace
}  // namespace platform::orm
