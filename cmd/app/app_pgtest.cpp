// The real binary against a real PostgreSQL on localhost:5400: what a start writes to standard
// output and standard error, its exit status, and whether anything listens on port 8080.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <regex>

#include "platform/http/test_support.h"
#include "testsupport/pg_cluster.h"
#include "testsupport/process.h"

namespace {

using namespace std::chrono_literals;
using platform::http::testing::Exchange;
using platform::http::testing::ParseResponses;

constexpr int kHttpPort = 8080;
constexpr int kDbPort = 5400;
// A space, both kinds of quote and backslashes, one of them last: a start that connects shows that
// they all survive the way from the environment to the database login.
const std::string kPassword = R"(s p'a"c\e \' x\)";

// Ends with a space, so the text that follows a timestamp is appended directly.
const std::string kDateTime = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )";
const std::string kTime = R"("time":"[^"]+")";

// The text of the open error diagnostic and fatal line for a failed connection, as a regex.
std::string FailurePattern(const std::string& failure) {
  // `failure` is pasted in as it is, so callers pass a regex with its literal brackets already
  // escaped.
  std::string error =
      "failed to connect to `host=localhost user=vantrel database=vantrel`: " + failure;
  // In the JSON line, each quote of the text is escaped.
  std::string jsonError = std::regex_replace(error, std::regex("\""), R"(\\")");
  // Describes the whole of standard output in order: the coloured diagnostic, the greeting, then
  // the fatal line. The directory and line number of adapter.cpp are left open. In the JSON part
  // "vantrel" has become \\"vantrel\\", which as a regex matches \"vantrel\".
  return "\r\n" + kDateTime + "\x1b\\[35m[^\n]*internal/adapter/adapter\\.cpp:\\d+\n" +
         "\x1b\\[0m\x1b\\[31m\\[error\\] \x1b\\[0mfailed to initialize database, got error " +
         error + "\n" + "hello\n" + R"(\{"level":"fatal","error":")" + jsonError + "\"," + kTime +
         "\\}\n";
}

testsupport::Environment PasswordEnv(const std::string& password) {
  return {{"VANTREL_DB_PASSWORD", password}};
}

// The binary's port is fixed, so these tests cannot run side by side with each other or with
// anything else that listens on 8080.
class StartupTest : public testing::Test {
 protected:
  // A foreign listener would answer in place of the binary under test, so a taken port stops the
  // test before its body runs.
  void SetUp() override {
    ASSERT_FALSE(testsupport::PortAccepts(kHttpPort)) << "port 8080 is taken";
  }

  // Starts the binary and waits for it to end; it must never have listened.
  std::unique_ptr<testsupport::Process> RunToExit(testsupport::Environment env) {
    auto server = std::make_unique<testsupport::Process>(VANTREL_SERVER, std::vector<std::string>{},
                                                         std::move(env));
    auto status = server->WaitExit(20s);
    // EXPECT, since the ASSERT macros return void and cannot be used in a function that returns a
    // value.
    EXPECT_EQ(status, std::optional<int>(1)) << server->Stdout() << server->Stderr();
    EXPECT_FALSE(testsupport::PortAccepts(kHttpPort));
    return server;
  }
};

// One cluster on the product's port for the tests that need a database.
testsupport::PgCluster& Database() {
  // Built on the first call and shared by every later caller, so a test that stops or alters the
  // cluster must put it back. SCRAM makes the server check the password, which the wrong-password
  // case depends on.
  static testsupport::PgCluster cluster(
      {.port = kDbPort, .password = kPassword, .auth = "scram-sha-256", .settings = {}});
  return cluster;
}

TEST_F(StartupTest, NormalStartGreetsAnnouncesAndServes) {
  // Called for its effect: the cluster has to exist before the binary starts.
  Database();
  testsupport::Process server(VANTREL_SERVER, {}, PasswordEnv(kPassword));
  // The greeting and the announcement are written before the server listens, so once the port
  // accepts, both are out.
  ASSERT_TRUE(testsupport::WaitForPort(kHttpPort, 20s)) << server.Stdout() << server.Stderr();
  std::regex start("hello\n" + std::string(R"(\{"level":"info",)") + kTime +
                   R"(,"message":"Starting server 8080"\}\n)");
  // Matched in full before any request is sent, because a request-log line would break the match.
  EXPECT_TRUE(std::regex_match(server.Stdout(), start)) << server.Stdout();

  auto responses =
      ParseResponses(Exchange(kHttpPort, "GET /api/users HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].status, 200);
  EXPECT_EQ(responses[0].body, "{}");
  // The log line may come after the client has its answer, so this waits for it.
  EXPECT_TRUE(server.WaitForStdout(R"("url":"/api/users")", 5s)) << server.Stdout();
  EXPECT_EQ(server.Stderr(), "");
  EXPECT_EQ(server.Stdout().find(kPassword), std::string::npos);
}

TEST_F(StartupTest, PortTakenEndsWithTheFailureLine) {
  Database();
  // An IPv6 socket with IPV6_V6ONLY off holds the port for IPv4 as well, so the server meets the
  // conflict in either family.
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  int off = 0;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  const int on = 1;  // connections of earlier tests may still be in TIME_WAIT on the port
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(kHttpPort);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Listening matters: on Linux, sockets that both set SO_REUSEADDR can share a bound port as long
  // as neither listens.
  ASSERT_EQ(::listen(fd, 1), 0);
  testsupport::Process server(VANTREL_SERVER, {}, PasswordEnv(kPassword));
  EXPECT_EQ(server.WaitExit(20s), std::optional<int>(1));
  ::close(fd);
  // The announcement still appears because it is logged before the bind is tried. The failure goes
  // to standard error, without its cause.
  EXPECT_TRUE(std::regex_match(server.Stdout(),
                               std::regex("hello\n" + std::string(R"(\{"level":"info",)") + kTime +
                                          R"(,"message":"Starting server 8080"\}\n)")))
      << server.Stdout();
  EXPECT_TRUE(std::regex_match(server.Stderr(), std::regex(kDateTime + "Server startup failed\n")))
      << server.Stderr();
}

TEST_F(StartupTest, DatabaseFailuresGiveTheDiagnosticGreetingAndFatalLine) {
  testsupport::PgCluster& pg = Database();
  struct Case {
    std::string name;
    std::string password;
    // `before` brings about the failure and `after` undoes it, so that the next case and later
    // tests find the shared cluster as it was.
    std::function<void()> before, after;
    std::string failure;  // regex of the failed step and its cause
  };
  // The renames run from the postgres database, since PostgreSQL refuses to rename the database a
  // session is connected to.
  const Case cases[] = {
      {"wrong password", "not the password", [] {}, [] {},
       R"(server error \(FATAL: password authentication failed for user "vantrel" \(SQLSTATE 28P01\)\))"},
      {"missing database", kPassword,
       [&] { pg.Psql("ALTER DATABASE vantrel RENAME TO vantrel_away", "postgres"); },
       [&] { pg.Psql("ALTER DATABASE vantrel_away RENAME TO vantrel", "postgres"); },
       R"(server error \(FATAL: database "vantrel" does not exist \(SQLSTATE 3D000\)\))"},
      {"database down", kPassword, [&] { pg.Stop(); }, [&] { pg.Start(); },
       R"(dial error \([^)]*Connection refused[^)]*\))"},
  };
  for (const auto& c : cases) {
    c.before();
    auto server = RunToExit(PasswordEnv(c.password));
    // Restored ahead of the checks, so their outcome has no bearing on the state of the cluster.
    c.after();
    EXPECT_TRUE(std::regex_match(server->Stdout(), std::regex(FailurePattern(c.failure))))
        << c.name << "\n"
        << server->Stdout();
    EXPECT_EQ(server->Stderr(), "") << c.name;
    EXPECT_EQ(server->Stdout().find(kPassword), std::string::npos) << c.name;
  }
}

// Needs no cluster. The output must be the fatal line alone: a greeting would show that start-up
// had gone on to open the database.
TEST_F(StartupTest, PasswordSettingProblemsEndBeforeTheDatabaseIsTried) {
  std::string unreadable = "/nonexistent/vantrel-password";
  struct Case {
    std::string name;
    testsupport::Environment env;
    std::string setting;
  };
  const Case cases[] = {
      {"neither set", {}, "VANTREL_DB_PASSWORD"},
      {"both set",
       {{"VANTREL_DB_PASSWORD", "x"}, {"VANTREL_DB_PASSWORD_FILE", unreadable}},
       "VANTREL_DB_PASSWORD"},
      {"unreadable file", {{"VANTREL_DB_PASSWORD_FILE", unreadable}}, "VANTREL_DB_PASSWORD_FILE"},
  };
  for (const auto& c : cases) {
    auto server = RunToExit(c.env);
    std::smatch match;
    std::string out = server->Stdout();
    // ASSERT, because the capture is read below. The group stops at the first quote, so the error
    // text must contain none.
    ASSERT_TRUE(std::regex_match(
        out, match, std::regex(R"re(\{"level":"fatal","error":"([^"]*)",)re" + kTime + "\\}\n")))
        << c.name << "\n"
        << out;
    EXPECT_NE(match[1].str().find(c.setting), std::string::npos) << c.name << ": " << match[1];
    // The message names the setting at fault but must not reveal the path it holds.
    EXPECT_EQ(out.find(unreadable), std::string::npos) << c.name;
  }
}

}  // namespace
