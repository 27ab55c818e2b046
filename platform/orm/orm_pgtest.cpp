/*
 * Exercises the database handle against real PostgreSQL servers: opening, single statements, units
 * of several statements, a server restart and parallel use. The fixture sends the diagnostics of
 * its handles to one in-memory sink, so a test can count and search the lines written. Tests that
 * must know what reached the server start a cluster that logs its statements and search that log.
 * pq::RunBlocking drives single coroutines to their end, while the parallel test runs its own
 * io_context on four threads.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/orm/orm.h"
#include "platform/pq/run_blocking.h"
#include "testsupport/pg_cluster.h"

namespace platform::orm {
namespace {

namespace asio = boost::asio;

// Returns an empty string when the file cannot be opened, so a search for expected log text then
// fails the test.
std::string Slurp(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class DBTest : public testing::Test {
 protected:
  // Each call makes a new logger over the same sink, so the lines of several handles opened by one
  // test add up.
  std::expected<std::unique_ptr<DB>, Error> Open(const std::string& connectionString,
                                                 std::source_location location) {
    return pq::RunBlocking(
        DB::Open(connectionString,
                 Options{.diagnostics = std::make_shared<linelog::LineLogger>(lines_, "\r\n"),
                         .slowThreshold = kSlowThreshold,
                         .clock = nullptr},
                 location));
  }
  // Throws instead of using ASSERT, which needs a function returning void; the test framework
  // reports the exception as a failure of the running test.
  std::unique_ptr<DB> MustOpen(const testsupport::PgCluster& pg) {
    auto db = Open(pg.ConnectionString(), std::source_location::current());
    if (!db) throw std::runtime_error(db.error().Text());
    return std::move(*db);
  }

  // A cluster of the test's own that logs every statement it receives, with the table
  // `definition` created by the role vantrel.
  testsupport::PgCluster& LoggingCluster(const std::string& definition) {
    // The fixture owns the cluster. A second call in the same test would replace it and leave the
    // earlier reference dangling.
    logging_ = std::make_unique<testsupport::PgCluster>(
        testsupport::PgOptions{.port = 0,
                               .password = "pw",
                               .auth = "scram-sha-256",
                               .settings = {"log_statement = 'all'"}});
    logging_->Psql("SET ROLE vantrel; CREATE TABLE " + definition);
    return *logging_;
  }

  std::shared_ptr<io::MemorySink> lines_ = std::make_shared<io::MemorySink>();
  // As a fixture member this outlives the handle a test body declares, so the handle's connections
  // are gone before the cluster is destroyed.
  std::unique_ptr<testsupport::PgCluster> logging_;
};

TEST_F(DBTest, FailedOpenWritesTheOpenErrorAndReturnsTheSameText) {
  // Captured once and passed to Open, so that OpenErrorText can rebuild the expected diagnostic
  // from the same location.
  const std::source_location location = std::source_location::current();
  auto db = Open("host=localhost port=" + std::to_string(testsupport::FreePort()) +
                     " user=vantrel dbname=vantrel password='hunter2' sslmode=disable",
                 location);
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().Text(),
            "failed to connect to `host=localhost user=vantrel database=vantrel`: dial error "
            "(Connection refused)");
  ASSERT_EQ(lines_->Writes().size(), 1u);
  EXPECT_NE(lines_->Writes()[0].find(OpenErrorText(location, db.error()) + "\n"), std::string::npos)
      << lines_->Writes()[0];
  EXPECT_EQ(lines_->Writes()[0].find("hunter2"), std::string::npos);

  // This string fails in parsing, before any connection is tried, yet it still writes one
  // diagnostic and brings the total to two.
  auto unparsed = Open("host=localhost nonsense", location);
  ASSERT_FALSE(unparsed.has_value());
  EXPECT_EQ(lines_->Writes().size(), 2u);
}

TEST_F(DBTest, OpenPingsSilentlyAndKeepsTheConnection) {
  std::unique_ptr<DB> db = MustOpen(testsupport::SharedPgCluster());
  // The ping's lease has ended by now, which put its connection back among the idle ones.
  EXPECT_EQ(db->Connections().IdleCount(), 1u);
  EXPECT_TRUE(lines_->Writes().empty());
}

TEST_F(DBTest, ExecRunsInATransactionOfItsOwnWithBoundArguments) {
  testsupport::PgCluster& pg = LoggingCluster("t (id bigserial PRIMARY KEY, name text, raw bytea)");
  std::unique_ptr<DB> db = MustOpen(pg);
  const std::string insert = R"(INSERT INTO "t" ("name","raw") VALUES ($1,$2) RETURNING "id")";
  auto rows = pq::RunBlocking(db->Exec(
      {.sql = insert, .args = {Arg::Text("name", "O'Hara"), Arg::Bytes("raw", std::nullopt)}}));
  ASSERT_TRUE(rows.has_value()) << rows.error().Text();
  // The table is new in this test's own cluster, so its bigserial key starts at 1.
  EXPECT_EQ(rows->Uint64(0, 0), 1u);

  auto second = pq::RunBlocking(
      db->Exec({.sql = insert, .args = {Arg::Text("name", "x"), Arg::Bytes("raw", "y")}}));
  ASSERT_TRUE(second.has_value()) << second.error().Text();
  auto missing = pq::RunBlocking(db->Exec(
      {.sql = R"(INSERT INTO "missing" ("name") VALUES ($1))", .args = {Arg::Text("name", "a")}}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "ERROR: relation \"missing\" does not exist (SQLSTATE 42P01)");
  // The two successful inserts must stay under the slow threshold, so the single line belongs to
  // the failed statement.
  ASSERT_EQ(lines_->Writes().size(), 1u);
  // The diagnostic shows the argument in place of $1. The row count is 0 because Query returns on
  // the error before it adds any rows.
  EXPECT_NE(lines_->Writes()[0].find("\x1b[34m[rows:0]\x1b[0m INSERT INTO \"missing\" (\"name\") "
                                     "VALUES ('a')\n"),
            std::string::npos)
      << lines_->Writes()[0];

  std::string log = Slurp(pg.LogPath());
  // Each search starts at the previous hit, so finding every entry also proves their order. A miss
  // gives npos, from which the later searches find nothing either.
  size_t begin = log.find("statement: begin");
  size_t execute = log.find("execute s", begin);
  size_t parameters = log.find("parameters: $1 = 'O''Hara', $2 = NULL", execute);
  size_t commit = log.find("statement: commit", parameters);
  // Comes from the third Exec, whose insert into the missing table failed.
  size_t rollback = log.find("statement: rollback", commit);
  EXPECT_NE(begin, std::string::npos) << log;
  EXPECT_NE(execute, std::string::npos) << log;
  EXPECT_NE(parameters, std::string::npos) << log;
  EXPECT_NE(commit, std::string::npos) << log;
  EXPECT_NE(rollback, std::string::npos) << log;
  EXPECT_EQ(pg.Psql("SELECT count(*) FROM t"), "2\n");
}

// A reading that fails fails its statement: the unit rolls back what ran before it, and only
// that statement's diagnostic names the error.
TEST_F(DBTest, AFailedReadingRollsTheUnitBack) {
  testsupport::PgCluster& pg = LoggingCluster("t (id bigserial PRIMARY KEY, name text)");
  std::unique_ptr<DB> db = MustOpen(pg);
  const std::string insert = R"(INSERT INTO "t" ("name") VALUES ($1) RETURNING "id")";
  const Transaction::Read accept = [](Rows) { return std::expected<void, Error>{}; };
  // The server has already accepted the insert when this runs, so the failure comes from the
  // client's reading alone.
  const Transaction::Read refuse = [](Rows) -> std::expected<void, Error> {
    return std::unexpected(Error("no key"));
  };
  const DB::Work work =
      [&](Transaction& transaction) -> asio::awaitable<std::expected<void, Error>> {
    Statement first{.sql = insert, .args = {Arg::Text("name", "kept?")}};
    std::expected<void, Error> inserted = co_await transaction.Query(std::move(first), accept);
    if (!inserted) co_return inserted;
    Statement second{.sql = insert, .args = {Arg::Text("name", "refused")}};
    co_return co_await transaction.Query(std::move(second), refuse);
  };

  std::expected<void, Error> done = pq::RunBlocking(db->Transact(work));
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().Text(), "no key");
  // The first insert had succeeded inside the transaction; without the rollback the table would
  // hold rows here.
  EXPECT_EQ(pg.Psql("SELECT count(*) FROM t"), "0\n");
  std::string log = Slurp(pg.LogPath());
  size_t begin = log.find("statement: begin");
  size_t rollback = log.find("statement: rollback", begin);
  EXPECT_NE(begin, std::string::npos) << log;
  EXPECT_NE(rollback, std::string::npos) << log;
  EXPECT_EQ(log.find("statement: commit"), std::string::npos) << log;
  // The first statement's operation recorded no error, and the rollback worked, so only the second
  // statement writes a line.
  ASSERT_EQ(lines_->Writes().size(), 1u);
  EXPECT_NE(lines_->Writes()[0].find("no key"), std::string::npos) << lines_->Writes()[0];
  EXPECT_NE(lines_->Writes()[0].find("VALUES ('refused')"), std::string::npos)
      << lines_->Writes()[0];
}

TEST_F(DBTest, PoolOpensFreshConnectionsAfterTheServerRestarts) {
  // A cluster of its own, because stopping the shared one would break other tests.
  testsupport::PgCluster pg;
  std::unique_ptr<DB> db = MustOpen(pg);
  pg.Stop();
  // Acquire finds the idle connection no longer reusable and dials again, which fails. The failed
  // attempt gives its place back, so the ping after the restart can open a new connection.
  std::expected<void, Error> down = pq::RunBlocking(db->Ping());
  ASSERT_FALSE(down.has_value());
  EXPECT_NE(down.error().Text().find("dial error"), std::string::npos) << down.error().Text();
  pg.Start();
  std::expected<void, Error> up = pq::RunBlocking(db->Ping());
  EXPECT_TRUE(up.has_value()) << up.error().Text();
  EXPECT_EQ(db->Connections().IdleCount(), 1u);
}

TEST_F(DBTest, ConcurrentOperationsEachGetAConnectionOfTheirOwn) {
  std::unique_ptr<DB> db = MustOpen(testsupport::SharedPgCluster());
  constexpr int kClients = 16;
  std::mutex mutex;
  std::set<std::string> backends;
  int failures = 0;
  asio::io_context context;
  for (int i = 0; i < kClients; ++i) {
    // The coroutines hold references to this function's locals, which stay valid because the
    // threads running them are joined before the function ends.
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
          std::optional<std::string> pid;
          const Transaction::Read readPid = [&](Rows rows) {
            // Copied into a string of its own, since `rows` is gone once the reading returns.
            pid = std::string(*rows.Value(0, 0));
            return std::expected<void, Error>{};
          };
          const DB::Work work =
              [&](Transaction& transaction) -> asio::awaitable<std::expected<void, Error>> {
            // The 0.2 second sleep makes the 16 units overlap, so each needs its own connection,
            // and it also carries every one past the slow threshold.
            Statement sleep{.sql = "SELECT pg_backend_pid(), pg_sleep($1)",
                            .args = {Arg::Text("delay", "0.2")}};
            co_return co_await transaction.Query(std::move(sleep), readPid);
          };
          std::expected<void, Error> done =
              co_await db->Transact(work, std::source_location::current());
          // The read may have set the pid before a failing commit; clearing it makes such a unit
          // count as a failure.
          if (!done) pid.reset();
          // Taken after the last co_await, so the mutex is not held while the coroutine is
          // suspended.
          std::lock_guard lock(mutex);
          if (pid) {
            backends.insert(*pid);
          } else {
            ++failures;
          }
        },
        asio::detached);
  }
  std::vector<std::jthread> threads;
  // The coroutines are spawned before the threads start; run() returns as soon as the context has
  // no work left.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { context.run(); });
  // Destroying a jthread joins it, so from here `failures` and `backends` can be read without the
  // mutex.
  threads.clear();
  EXPECT_EQ(failures, 0);
  // Two units on the same backend would insert the same pid twice and leave the set smaller than
  // 16.
  EXPECT_EQ(backends.size(), static_cast<size_t>(kClients));
  // Open left one idle connection, which one unit reuses; the other 15 open new ones, and all 16
  // come back.
  EXPECT_EQ(db->Connections().IdleCount(), static_cast<size_t>(kClients));
  EXPECT_EQ(lines_->Writes().size(), static_cast<size_t>(kClients));  // each took over 100 ms
}

}  // namespace
}  // namespace platform::orm
