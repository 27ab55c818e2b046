/*
 * Opens databases on real PostgreSQL servers and checks both the result and what is logged on the
 * way. The fixture routes diagnostics into an in-memory sink, so a test can compare the returned
 * error with the logged one. The login test starts a server per authentication method, while the
 * failure test uses a shared server and a free port.
 */
#include <gtest/gtest.h>

#include <regex>

#include "internal/adapter/adapter.h"
#include "testsupport/pg_cluster.h"

namespace adapter {
namespace {

// Holds the characters that need care inside a quoted connection value. The backslash at the end
// would escape the closing quote if it were copied as it is.
const std::string kPassword = R"(sp ace 'quote' back\slash \' end\)";

class OpenTest : public testing::Test {
 protected:
  std::expected<std::unique_ptr<platform::orm::DB>, platform::Error> OpenWith(
      Settings settings, std::string_view password) {
    return Open(settings, password,
                platform::orm::Options{
                    .diagnostics = std::make_shared<platform::linelog::LineLogger>(lines_, "\r\n"),
                    .slowThreshold = platform::orm::kSlowThreshold,
                    .clock = nullptr});
  }

  std::shared_ptr<platform::io::MemorySink> lines_ = std::make_shared<platform::io::MemorySink>();
};

TEST_F(OpenTest, PasswordWithSpacesQuotesAndBackslashesLogsInWithEveryMethod) {
  for (const char* auth : {"scram-sha-256", "md5", "password"}) {
    testsupport::PgCluster pg({.port = 0, .password = kPassword, .auth = auth, .settings = {}});
    auto db = OpenWith({.port = pg.Port()}, kPassword);
    // The streamed operands are evaluated only when the check fails, so error() is not called on
    // an open database.
    EXPECT_TRUE(db.has_value()) << auth << ": " << db.error().Text();
  }
  EXPECT_TRUE(lines_->Writes().empty());
}

TEST_F(OpenTest, FailuresWriteTheOpenErrorWithTheSameTextAndNoPassword) {
  testsupport::PgCluster& pg = testsupport::SharedPgCluster();
  const std::string target = "failed to connect to `host=localhost user=vantrel database=";
  struct Case {
    const char* name;
    Settings settings;
    std::string password;
    std::string want;
  };
  const Case cases[] = {
      {"nothing listening",
       {.port = testsupport::FreePort()},
       pg.Password(),
       target + "vantrel`: dial error (Connection refused)"},
      {"wrong password",
       {.port = pg.Port()},
       kPassword,
       target + "vantrel`: server error (FATAL: password authentication failed for user "
                "\"vantrel\" (SQLSTATE 28P01))"},
      {"missing database",
       {.database = "nodb", .port = pg.Port()},
       pg.Password(),
       target + "nodb`: server error (FATAL: database \"nodb\" does not exist (SQLSTATE "
                "3D000))"},
  };
  // CR LF, local date and time, the open call in adapter.cpp (its path from the source root),
  // the level, the text.
  const std::regex diagnostic(
      "\r\n[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \x1b\\[35minternal/"
      "adapter/adapter\\.cpp:[0-9]+\n\x1b\\[0m\x1b\\[31m\\[error\\] \x1b\\[0mfailed to "
      "initialize database, got error ([^\n]*)\n");
  for (const Case& c : cases) {
    // Drops what the case before wrote, because the check below expects exactly one write for this
    // case.
    lines_->Take();
    auto db = OpenWith(c.settings, c.password);
    ASSERT_FALSE(db.has_value()) << c.name;
    EXPECT_EQ(db.error().Text(), c.want) << c.name;
    std::vector<std::string> writes = lines_->Writes();
    ASSERT_EQ(writes.size(), 1u) << c.name;
    std::smatch match;
    // regex_match must cover the whole write, so extra text at either end fails too. Group 1 is
    // the error text, which has to equal the returned one.
    ASSERT_TRUE(std::regex_match(writes[0], match, diagnostic)) << writes[0];
    EXPECT_EQ(match[1], c.want) << c.name;
    EXPECT_EQ(writes[0].find(kPassword), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace adapter
