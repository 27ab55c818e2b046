// HandleCreateUser on a router of its own, over real sockets, against a real PostgreSQL 15:
// the decoding outcomes, the stored row, the log lines and the answers.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/http/test_support.h"
#include "platform/orm/orm.h"
#include "platform/pq/run_blocking.h"
#include "platform/router/router.h"
#include "server/api/api.h"
#include "testsupport/pg_cluster.h"

namespace api {
namespace {

namespace http = platform::http;
namespace orm = platform::orm;

// Sent in the request bodies and then searched for in the log, where it must not appear.
constexpr std::string_view kPassword = "s3cret-pw";

// One database cluster serves the whole suite, while each test opens its own DB, App, router and
// server on it. Rows therefore stay from one test to the next, and the tests compare counts or
// look at the newest row. The server is declared last so that it is destroyed first, before the
// router, the App and the DB that its requests use.
class HandleCreateUserTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    pg_ = std::make_unique<testsupport::PgCluster>();
    std::ifstream file(std::string(VANTREL_SOURCE_DIR) + "/db/schema.sql");
    std::stringstream schema;
    schema << file.rdbuf();
    // SET ROLE lasts for the session, so it goes in the same text as the schema: the tables then
    // belong to that role.
    pg_->Psql("SET ROLE vantrel;\n" + schema.str());
  }
  static void TearDownTestSuite() { pg_.reset(); }

  // Only failed operations are diagnosed: the tests read the handler's log line, and on a
  // loaded machine a create may well take 100 ms.
  void SetUp() override {
    // The DB's diagnostics and the App's log lines go to the same sink, which lets a test compare
    // their order.
    auto db = platform::pq::RunBlocking(orm::DB::Open(
        pg_->ConnectionString(),
        orm::Options{.diagnostics = std::make_shared<platform::linelog::LineLogger>(sink_, "\r\n"),
                     .slowThreshold = std::chrono::seconds(30),
                     .clock = nullptr}));
    // A fatal assertion here keeps the dereference below from touching a failed result.
    ASSERT_TRUE(db.has_value()) << db.error().Text();
    db_ = std::move(*db);
    app_ = std::make_unique<App>(logger::New(true, sink_), db_.get());
    router_.Handle(
        "POST", "/users",
        std::make_unique<http::HandlerFunc>([this](http::ResponseWriter& w, http::Request& r) {
          return app_->HandleCreateUser(w, r);
        }));
    server_ = std::make_unique<http::testing::TestServer>(router_);
  }

  // Sends one request on a connection of its own and returns its response. The length is taken
  // from the body, so an empty body is announced as 0 bytes.
  http::testing::Response Post(const std::string& body) {
    std::string request =
        "POST /users HTTP/1.1\r\nHost: test\r\nConnection: close\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    std::vector<http::testing::Response> responses =
        http::testing::ParseResponses(http::testing::Exchange(server_->Port(), request));
    // An ASSERT macro needs a function returning void; the exception fails the test instead.
    if (responses.size() != 1) throw std::runtime_error("expected one response");
    return responses[0];
  }

  static std::string Psql(const std::string& sql) { return pg_->Psql(sql); }

  static inline std::unique_ptr<testsupport::PgCluster> pg_;
  std::shared_ptr<http::testing::MemorySink> sink_ = std::make_shared<http::testing::MemorySink>();
  std::unique_ptr<orm::DB> db_;
  std::unique_ptr<App> app_;
  platform::router::Router router_;
  std::unique_ptr<http::testing::TestServer> server_;
};

TEST_F(HandleCreateUserTest, DecodesTheFormOrAnswers422) {
  const std::string password(kPassword);
  // Decoding stops at the end of the first JSON value, which is why trailing text still gives 201.
  // An empty object or null leaves the form empty, and a user with an empty name is stored. The
  // whitespace case fails at offset 2 because both of its bytes were consumed before the body
  // ended.
  struct Case {
    std::string name;
    std::string body;
    int status;
    std::string stored;  // the new row's username, for 201
    std::string error;   // a part of the warn line's error, for 422
  } cases[] = {
      {"an ordinary form", R"({"username": "ann", "password": ")" + password + R"("})", 201, "ann",
       ""},
      {"empty object", "{}", 201, "", ""},
      {"null", " null", 201, "", ""},
      {"upper-case keys and an extra array key",
       R"({"USERNAME": "eve", "extra": [1, {"a": null}], "password": ")" + password + R"("})", 201,
       "eve", ""},
      {"trailing text", R"({"username": "fay"} and then {)", 201, "fay", ""},
      {"invalid UTF-8", "{\"username\": \"g\xffh\"}", 201, "g\xEF\xBF\xBDh", ""},
      {"unpaired surrogate escape", R"({"username": "\ud800x"})", 201, "\xEF\xBF\xBDx", ""},
      {"empty body", "", 422, "", "unexpected end of JSON input at offset 0"},
      {"whitespace only", " \n", 422, "", "unexpected end of JSON input at offset 2"},
      {"number under a matched key", R"({"username": 5})", 422, "",
       R"(field \"username\" takes a string or null, found a number)"},
      {"array", R"(["ann"])", 422, "", "expected an object or null, found an array"},
      {"string", R"("ann")", 422, "", "expected an object or null, found a string"},
      {"truncated object", R"({"username": "ann")", 422, "", "unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    const std::string rowsBefore = Psql("SELECT count(*) FROM users");
    http::testing::Response response = Post(c.body);
    // The handler emits its line before it writes the status, so the line precedes the response.
    // Taking it per case keeps the checks at its start and end to one request.
    const std::string log = sink_->Take();
    EXPECT_EQ(response.status, c.status) << c.name;
    EXPECT_EQ(log.find(password), std::string::npos) << c.name << ": " << log;
    if (c.status == 201) {
      EXPECT_EQ(response.body, "") << c.name;
      // Joined to text, the boolean becomes "true" and the row reads like "7|ann|true". The id
      // comes from the row itself, since the test can't know it beforehand, and the log line must
      // name the same one.
      std::string row = Psql(
          "SELECT id || '|' || username || '|' || (password LIKE '$argon2id$%') FROM users "
          "ORDER BY id DESC LIMIT 1");
      std::string id = row.substr(0, row.find('|'));
      EXPECT_EQ(row, id + "|" + c.stored + "|true\n") << c.name;
      EXPECT_TRUE(log.starts_with(R"({"level":"info","time":")")) << c.name << ": " << log;
      EXPECT_TRUE(log.ends_with(R"(","message":"New user created: )" + id + "\"}\n"))
          << c.name << ": " << log;
    } else {
      EXPECT_EQ(response.body, R"({"error": "form decoding failure"})") << c.name;
      EXPECT_EQ(response.body.size(), 34u) << c.name;
      EXPECT_TRUE(log.starts_with(R"({"level":"warn","error":")")) << c.name << ": " << log;
      EXPECT_NE(log.find(c.error), std::string::npos) << c.name << ": " << log;
      // Fail emits an empty message, and the line is then expected to have no such key at all.
      EXPECT_EQ(log.find("message"), std::string::npos) << c.name << ": " << log;
      EXPECT_EQ(Psql("SELECT count(*) FROM users"), rowsBefore) << c.name;
    }
  }
}

// The database stops after SetUp has opened it, so decoding and hashing succeed and the insert is
// the step that fails.
TEST_F(HandleCreateUserTest, DatabaseDownAnswers500AfterTheDiagnostic) {
  pg_->Stop();
  http::testing::Response response =
      Post(R"({"username": "ann", "password": ")" + std::string(kPassword) + R"("})");
  const std::string log = sink_->Take();
  // Started again before the first assertion: a failed ASSERT returns at once and would leave the
  // shared cluster down for later tests.
  pg_->Start();

  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, R"({"error": "data creation failure"})");
  EXPECT_EQ(response.body.size(), 34u);
  const size_t diagnostic = log.find("internal/queries/queries.cpp:");
  const size_t warn = log.find(R"({"level":"warn","error":")");
  ASSERT_NE(diagnostic, std::string::npos) << log;
  ASSERT_NE(warn, std::string::npos) << log;
  // CreateUser returns its error before the handler calls Fail, so the diagnostic of the query
  // comes first in the sink.
  EXPECT_LT(diagnostic, warn) << log;
  // The diagnostic shows the statement's values: the username stays readable and the password
  // value is replaced. The next two checks cover the whole log for the plain password and for the
  // prefix of its hash.
  EXPECT_NE(log.find("'ann','<redacted>'", diagnostic), std::string::npos) << log;
  EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
  EXPECT_EQ(log.find("$argon2id$"), std::string::npos) << log;
}

}  // namespace
}  // namespace api
