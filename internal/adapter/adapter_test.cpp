/*
 * Checks where the database password comes from and how it enters the connection string. The
 * password tests drive Password() through two environment variables and a temporary file; the
 * environment belongs to the whole process, so the fixture clears both variables before and after
 * a test. The connection string is compared as text and also parsed back.
 */
#include "internal/adapter/adapter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/pq/config.h"

namespace adapter {
namespace {

const std::string kSecret = R"(se cr'et\)";

class PasswordTest : public testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override {
    Clear();
    std::remove(path_.c_str());
  }
  static void Clear() {
    unsetenv("VANTREL_DB_PASSWORD");
    unsetenv("VANTREL_DB_PASSWORD_FILE");
  }
  // The temporary stream closes at the end of the statement, so the content is written out before
  // Password() reads the file.
  void WriteFile(const std::string& content) { std::ofstream(path_, std::ios::binary) << content; }

  const std::string path_ = testing::TempDir() + "/db-password";
};

TEST_F(PasswordTest, FromTheVariableOrTheFileLessOneLineFeed) {
  setenv("VANTREL_DB_PASSWORD", kSecret.c_str(), 1);
  EXPECT_EQ(Password(), kSecret);
  // Setting both variables is an error, so the first has to go before the file is tried.
  Clear();
  setenv("VANTREL_DB_PASSWORD_FILE", path_.c_str(), 1);
  // At most one line feed is removed: a file ending in two keeps one. An empty file gives an empty
  // password, not an error.
  for (auto [content, want] : {std::pair{kSecret + "\n", kSecret},
                               {kSecret + "\n\n", kSecret + "\n"},
                               {kSecret, kSecret},
                               {std::string(""), std::string("")}}) {
    WriteFile(content);
    EXPECT_EQ(Password(), want);
  }
}

TEST_F(PasswordTest, ErrorsNameTheSettingButNotItsValue) {
  struct Case {
    const char* name;
    bool variable;
    std::string file;  // empty: unset
    std::string want;
  };
  const Case cases[] = {
      {"neither", false, "",
       "the database password is not set: set VANTREL_DB_PASSWORD or VANTREL_DB_PASSWORD_FILE"},
      {"both", true, path_,
       "both VANTREL_DB_PASSWORD and VANTREL_DB_PASSWORD_FILE are set; set only one"},
      {"missing file", false, path_ + ".missing",
       "cannot read the file named by VANTREL_DB_PASSWORD_FILE: No such file or directory"},
      {"a folder", false, testing::TempDir(),
       "cannot read the file named by VANTREL_DB_PASSWORD_FILE: Is a directory"},
      {"NUL byte", false, path_, "the file named by VANTREL_DB_PASSWORD_FILE holds a NUL byte"},
  };
  // The count constructor keeps the NUL, at which a plain literal would end.
  WriteFile(kSecret + std::string(1, '\0') + "x");
  for (const Case& c : cases) {
    Clear();
    if (c.variable) setenv("VANTREL_DB_PASSWORD", kSecret.c_str(), 1);
    if (!c.file.empty()) setenv("VANTREL_DB_PASSWORD_FILE", c.file.c_str(), 1);
    std::expected<std::string, platform::Error> password = Password();
    ASSERT_FALSE(password.has_value()) << c.name;
    EXPECT_EQ(password.error().Text(), c.want) << c.name;
  }
}

TEST(ConnectionStringTest, SettingsInOrderWithThePasswordAsOneValue) {
  EXPECT_EQ(ConnectionString(Settings{}, kSecret),
            R"(user=vantrel password='se cr\'et\\' dbname=vantrel port=5400 host=localhost )"
            "sslmode=disable");
  // The quote in this password must not end the value: escaped, the text after it stays in the
  // password, and the parsed host is still localhost.
  std::expected<platform::pq::Config, platform::Error> config =
      platform::pq::Config::Parse(ConnectionString(Settings{}, "x' host=elsewhere"));
  ASSERT_TRUE(config.has_value()) << config.error().Text();
  EXPECT_EQ(config->Target(), "host=localhost user=vantrel database=vantrel");
}

}  // namespace
}  // namespace adapter
