/*
 * Runs Connection against a live PostgreSQL server to check connection failures, parameter
 * binding, the prepared statement cache, reuse after errors and the registration of its socket
 * with an io_context. Helpers turn a coroutine into a blocking call and its outcome into one
 * string, so that values and errors are compared alike. Text goes through RunBlocking, while
 * TextOn uses an io_context owned by the test, which lets the registration tests choose when that
 * io_context dies. The tests share one server but open their own connections, so session state
 * such as pg_prepared_statements starts empty.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

#include "platform/pq/connection.h"
#include "platform/pq/detail/socket_wait.h"
#include "platform/pq/run_blocking.h"
#include "testsupport/pg_cluster.h"

namespace platform::pq {
namespace {

namespace asio = boost::asio;
using Open = std::expected<std::unique_ptr<Connection>, Error>;

template <class T>
T Await(asio::awaitable<T> work) {
  return RunBlocking(std::move(work));
}

// Only the password is quoted, since one case uses a password with a quote and a space; `database`
// goes in as it is and must need no quoting.
std::string ConnectionString(int port, std::string_view password, std::string_view database) {
  return "user=vantrel password=" + QuoteValue(password) + " dbname=" + std::string(database) +
         " port=" + std::to_string(port) + " host=localhost sslmode=disable";
}

// A string that Config::Parse refuses comes back as the same kind of error as a failed connection.
// `config` is passed by reference to the coroutine, and outlives it because Await blocks until it
// is done.
Open Connect(int port, std::string_view password, std::string_view database = "vantrel") {
  std::expected<Config, Error> config = Config::Parse(ConnectionString(port, password, database));
  if (!config) return std::unexpected(config.error());
  return Await(Connection::Connect(*config));
}

std::unique_ptr<Connection> MustConnect() {
  Open conn =
      Connect(testsupport::SharedPgCluster().Port(), testsupport::SharedPgCluster().Password());
  // Thrown because gtest's ASSERT macros work only in functions returning void; gtest reports the
  // exception as a failure of the calling test.
  if (!conn) throw std::runtime_error(conn.error().Text());
  return std::move(*conn);
}

// The first value of `result`, "NULL", or "error: " and the error's text.
std::string Describe(const std::expected<Result, Error>& result) {
  if (!result) return "error: " + result.error().Text();
  std::optional<std::string_view> value = result->Value(0, 0);
  return value ? std::string(*value) : "NULL";
}

// `params` is held by value here because Execute takes only a span over it, which must stay valid
// until Await returns.
std::string Text(Connection& conn, const std::string& sql, std::vector<Param> params = {}) {
  return Describe(Await(conn.Execute(sql, params)));
}

// Like Text, on `context`, which stays usable afterwards.
std::string TextOn(asio::io_context& context, Connection& conn, const std::string& sql) {
  std::string text;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        std::expected<Result, Error> result = co_await conn.Execute(sql, {});
        text = Describe(result);
      },
      [](std::exception_ptr failure) {
        // Passes an exception of the coroutine out of run() to the test; swallowed, it would show
        // up only as an empty text.
        if (failure) std::rethrow_exception(failure);
      });
  // A run() that ran out of work leaves the io_context stopped, and the next run() would return at
  // once without this.
  context.restart();
  context.run();
  return text;
}

TEST(ConnectTest, FailureTextNamesStepAndCauseButNotThePassword) {
  testsupport::PgCluster& pg = testsupport::SharedPgCluster();
  const std::string prefix = "failed to connect to `host=localhost user=vantrel database=";
  struct Case {
    const char* name;
    int port;
    std::string password;
    std::string database;
    std::string want;
  } cases[] = {
      {"nothing listening", testsupport::FreePort(), pg.Password(), "vantrel",
       prefix + "vantrel`: dial error (Connection refused)"},
      {"wrong password", pg.Port(), "wrong ' pass", "vantrel",
       prefix + "vantrel`: server error (FATAL: password authentication failed for user "
                "\"vantrel\" (SQLSTATE 28P01))"},
      {"missing database", pg.Port(), pg.Password(), "nodb",
       prefix + "nodb`: server error (FATAL: database \"nodb\" does not exist (SQLSTATE 3D000))"},
  };
  // Texts are compared whole, so a password anywhere in the message would fail the case as well.
  for (const Case& c : cases) {
    Open conn = Connect(c.port, c.password, c.database);
    ASSERT_FALSE(conn.has_value()) << c.name;
    EXPECT_EQ(conn.error().Text(), c.want) << c.name;
  }
}

TEST(ExecuteTest, BindsTextNullAndBinaryParameters) {
  std::unique_ptr<Connection> conn = MustConnect();
  // The explicit length 4 keeps the bytes after the NUL, which a plain literal would lose. Being
  // binary, the value skips the NUL check in Lay and arrives as 61 00 0a 62.
  std::vector<Param> params = {
      {"O'Hara; DROP TABLE x", false}, {std::nullopt, false}, {std::string("a\0\nb", 4), true}};
  std::expected<Result, Error> result = Await(conn->Execute(
      "SELECT $1::text, $2::text IS NULL, octet_length($3::bytea), encode($3::bytea, 'hex')",
      params));
  ASSERT_TRUE(result.has_value()) << result.error().Text();
  EXPECT_EQ(result->Value(0, 0), "O'Hara; DROP TABLE x");
  EXPECT_EQ(result->Value(0, 1), "t");
  EXPECT_EQ(result->Value(0, 2), "4");
  EXPECT_EQ(result->Value(0, 3), "61000a62");
  EXPECT_EQ(result->RowsAffected(), 1);
}

TEST(ExecuteTest, ErrorsAreValuesAndTheConnectionGoesOn) {
  std::unique_ptr<Connection> conn = MustConnect();
  EXPECT_EQ(Text(*conn, "SELECT * FROM missing_table"),
            "error: ERROR: relation \"missing_table\" does not exist (SQLSTATE 42P01)");
  // Lay refuses this argument before anything is sent, so the session is untouched; index 0 is
  // reported as $1.
  EXPECT_EQ(Text(*conn, "SELECT $1::text", {{std::string("a\0b", 3), false}}),
            "error: text argument $1 holds a NUL byte");
  // The failed preparation above also had its execution queued. Reusable is true only if both
  // results and the synchronisation point were read and pipeline mode was left.
  EXPECT_TRUE(conn->Reusable());
  EXPECT_EQ(Text(*conn, "SELECT $1::int + 1", {{"41", false}}), "42");
}

TEST(ExecuteTest, KeepsTheMostRecentlyUsedPreparedStatements) {
  std::unique_ptr<Connection> conn = MustConnect();
  const int statements = static_cast<int>(StatementCache::kCapacity) + 88;
  for (int i = 0; i < statements; ++i) {
    ASSERT_EQ(Text(*conn, "SELECT " + std::to_string(i)), std::to_string(i));
  }
  // The statement that counts is the newest one, so the oldest 89 are gone.
  EXPECT_EQ(Text(*conn, "SELECT count(*) FROM pg_prepared_statements"),
            std::to_string(StatementCache::kCapacity));
  // This query is itself a new statement and evicts 'SELECT 89', after the counting query evicted
  // 'SELECT 88'. Of the three listed, 'SELECT 90' and the last one of the loop remain, hence 2.
  EXPECT_EQ(Text(*conn,
                 "SELECT count(*) FROM pg_prepared_statements WHERE statement IN "
                 "('SELECT 88', 'SELECT 90', 'SELECT " +
                     std::to_string(statements - 1) + "')"),
            "2");
  // Evicted long ago, so it is prepared again under a new name.
  EXPECT_EQ(Text(*conn, "SELECT 0"), "0");
}

TEST(ExecuteTest, AFailedPreparationLeavesNoNameBehind) {
  std::unique_ptr<Connection> conn = MustConnect();
  // If the first failure left its cache entry, the second attempt would execute a name the server
  // does not know and get a different error. The 1 counted below is the counting statement itself.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(Text(*conn, "SELECT * FROM missing_table"),
              "error: ERROR: relation \"missing_table\" does not exist (SQLSTATE 42P01)");
  }
  EXPECT_EQ(Text(*conn, "SELECT count(*) FROM pg_prepared_statements"), "1");
}

TEST(ReusableTest, FalseInsideATransactionAndAfterTheServerEndedTheSession) {
  std::unique_ptr<Connection> conn = MustConnect();
  ASSERT_TRUE(Await(conn->Command("begin")).has_value());
  EXPECT_FALSE(conn->Reusable());
  ASSERT_TRUE(Await(conn->Command("rollback")).has_value());
  EXPECT_TRUE(conn->Reusable());
  std::string pid = Text(*conn, "SELECT pg_backend_pid()");
  testsupport::SharedPgCluster().Psql("SELECT pg_terminate_backend(" + pid + ")");
  // pg_terminate_backend only signals the backend, so its end is awaited for about a second at
  // most. Reusable peeks without consuming, so asking repeatedly does not change the answer.
  for (int i = 0; i < 100 && conn->Reusable(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(conn->Reusable());
}

TEST(RegistrationTest, OperationsGoOnWhereverTheyRun) {
  std::unique_ptr<Connection> conn = MustConnect();
  // On the heap, so that it can be destroyed midway while the connection lives on.
  auto first = std::make_unique<asio::io_context>();
  EXPECT_EQ(TextOn(*first, *conn, "SELECT 1"), "1");
  EXPECT_EQ(TextOn(*first, *conn, "SELECT 2"), "2");
  {
    // An operation from another io_context takes the registration there; that io_context
    // goes while the socket is registered with it.
    asio::io_context second;
    EXPECT_EQ(TextOn(second, *conn, "SELECT 3"), "3");
  }
  // The registry of `second` was closed with it, so the socket is registered with `first` afresh.
  EXPECT_EQ(TextOn(*first, *conn, "SELECT 4"), "4");
  first.reset();
  // Every io_context the connection was registered with is gone: operations, each on an
  // io_context of its own (which may sit where an old one was).
  for (int round = 0; round < 3; ++round) {
    asio::io_context context;
    EXPECT_EQ(TextOn(context, *conn, "SELECT 5"), "5");
    EXPECT_EQ(TextOn(context, *conn, "SELECT 6"), "6");
    EXPECT_EQ(Text(*conn, "SELECT 7"), "7");
  }
  EXPECT_TRUE(conn->Reusable());
}

// The descriptor of this process's TCP socket bound to local port `port`, or -1.
int SocketOnLocalPort(int port) {
  // Descriptors that are closed or are not sockets make getsockname fail and are skipped. Both
  // address families are checked because localhost may resolve to either.
  for (int fd = 0; fd < 1024; ++fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
    if (address.ss_family == AF_INET &&
        ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port) == port) {
      return fd;
    }
    if (address.ss_family == AF_INET6 &&
        ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port) == port) {
      return fd;
    }
  }
  return -1;
}

TEST(RegistrationTest, ABrokenConnectionLeavesItsSocketNumberToTheNextOwner) {
  std::unique_ptr<Connection> conn = MustConnect();
  asio::io_context context;
  // The client port the server sees is the local port of libpq's socket, which leads to the
  // descriptor that Connection does not expose.
  const int fd = SocketOnLocalPort(std::stoi(TextOn(context, *conn, "SELECT inet_client_port()")));
  ASSERT_GE(fd, 0);
  std::string pid = TextOn(context, *conn, "SELECT pg_backend_pid()");
  testsupport::SharedPgCluster().Psql("SELECT pg_terminate_backend(" + pid + ")");
  for (int i = 0; i < 100 && conn->Reusable(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_THAT(TextOn(context, *conn, "SELECT 1"), testing::StartsWith("error: "));
  EXPECT_THAT(TextOn(context, *conn, "SELECT 1"), testing::StartsWith("error: "));

  // libpq has closed its socket: a socket opened now on the same io_context gets its number,
  // and must keep its own registration when the connection goes.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
  // The kernel gives out the lowest free numbers, so either end may have received the old one; the
  // assertion below makes sure that the number really was reused.
  if (pair[1] == fd) std::swap(pair[0], pair[1]);
  ASSERT_EQ(pair[0], fd);
  {
    // Registered before the connection is destroyed, so that a stale registration released by
    // conn.reset() would take this one's number out of the reactor. The block ends its
    // registration before the descriptors are closed.
    detail::SocketWait next(context.get_executor(), pair[0]);
    conn.reset();
    ASSERT_EQ(::send(pair[1], "x", 1, 0), 1);
    bool readable = false;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
          using namespace asio::experimental::awaitable_operators;
          // Without a limit, a lost registration would leave run() waiting forever; with it, the
          // timer wins and `readable` stays false.
          asio::steady_timer timeout(context, std::chrono::seconds(2));
          auto first = co_await (next.Readable()(asio::use_awaitable) ||
                                 timeout.async_wait(asio::as_tuple(asio::use_awaitable)));
          // Index 0 is the socket's wait and 1 the timer's.
          readable = first.index() == 0;
        },
        [](std::exception_ptr failure) {
          if (failure) std::rethrow_exception(failure);
        });
    context.restart();
    context.run();
    EXPECT_TRUE(readable);
  }
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
}  // namespace platform::pq
