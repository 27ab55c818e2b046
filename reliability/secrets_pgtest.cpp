// No byte the binary writes, and no byte the database server logs while the binary runs (every
// statement is logged), holds the database password: not at start-up, when start-up fails,
// nor while serving.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "platform/http/test_support.h"
#include "reliability/served_binary.h"

namespace {

using namespace std::chrono_literals;

// The plain part of each password: every escaped or quoted form of it still holds these bytes.
constexpr std::string_view kDbMark = "s3cret";
constexpr std::string_view kWrongMark = "Wr0ngPw";
const std::string kWrongPassword = std::string(kWrongMark) + " 'x\" \\";

// The bytes appended to a file since it was opened.
class FileTail {
 public:
  explicit FileTail(std::string path) : path_(std::move(path)), start_(Read().size()) {}
  std::string Appended() const { return Read().substr(start_); }

 private:
  std::string Read() const {
    std::ifstream file(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
  }
  std::string path_;
  size_t start_;
};

// Everything the binary wrote and the database server logged, with the names of the streams.
void ExpectNoPassword(const testsupport::Process& server, const FileTail& dbLog) {
  const std::pair<const char*, std::string> streams[] = {
      {"standard output", server.Stdout()},
      {"standard error", server.Stderr()},
      {"database log", dbLog.Appended()},
  };
  for (const auto& [name, bytes] : streams) {
    for (std::string_view mark : {kDbMark, kWrongMark}) {
      EXPECT_EQ(bytes.find(mark), std::string::npos) << mark << " in the " << name << ":\n"
                                                     << bytes;
    }
  }
}

TEST(Secrets, FailedStartsShowNoPassword) {
  testsupport::PgCluster& pg = reliability::Database();
  struct Case {
    std::string name;
    std::string password;
    std::function<void()> before, after;
  };
  const Case cases[] = {
      {"wrong password", kWrongPassword, [] {}, [] {}},
      {"missing database", std::string(reliability::kDbPassword),
       [&] { pg.Psql("ALTER DATABASE vantrel RENAME TO vantrel_away", "postgres"); },
       [&] { pg.Psql("ALTER DATABASE vantrel_away RENAME TO vantrel", "postgres"); }},
      {"database down", std::string(reliability::kDbPassword), [&] { pg.Stop(); },
       [&] { pg.Start(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    const FileTail dbLog(pg.LogPath());
    auto server = reliability::StartServer(c.password);
    EXPECT_EQ(server->WaitExit(30s), std::optional<int>(1)) << server->Stdout() << server->Stderr();
    EXPECT_NE(server->Stdout(), "") << "the failure was not reported";
    ExpectNoPassword(*server, dbLog);
    c.after();
  }
}

TEST(Secrets, ServingShowsNoPassword) {
  testsupport::PgCluster& pg = reliability::Database();
  const FileTail dbLog(pg.LogPath());
  auto server = reliability::StartServing();
  ASSERT_NE(server, nullptr);
  const std::string requests[] = {
      std::string(reliability::kGetUsers),
      "GET /api/users?password=x HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\n\r\n{}",
      "GET /nowhere HTTP/1.1\r\nHost: t\r\n\r\n",
      "BREW /api/users HTTP/1.1\r\nHost: t\r\n\r\n",
      "GET /api/users HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
  };
  for (const std::string& request : requests) {
    EXPECT_NE(platform::http::testing::Exchange(reliability::kHttpPort, request), "") << request;
  }
  EXPECT_TRUE(server->WaitForStdout(R"("url":"/api/users?password=x")", 5s)) << server->Stdout();
  server->Signal(SIGTERM);
  server->WaitExit(10s);
  ExpectNoPassword(*server, dbLog);
}

}  // namespace
