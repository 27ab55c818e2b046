/*
 * Checks that quoting keeps a value whole when libpq parses it, and that parse errors do not
 * reveal the password.
 */
#include "platform/pq/config.h"

#include <gtest/gtest.h>

namespace platform::pq {
namespace {

TEST(QuoteValueTest, EscapesBackslashAndQuoteOnly) {
  EXPECT_EQ(QuoteValue(""), "''");
  EXPECT_EQ(QuoteValue("a b"), "'a b'");
  EXPECT_EQ(QuoteValue(R"(it's \ x' port=1)"), R"('it\'s \\ x\' port=1')");
}

TEST(ConfigTest, QuotedPasswordStaysOneValue) {
  std::expected<Config, Error> config = Config::Parse(
      "user=vantrel password=" + QuoteValue(R"(p' host=evil \)") + " dbname=db host=localhost");
  ASSERT_TRUE(config.has_value()) << config.error().Text();
  EXPECT_EQ(config->Target(), "host=localhost user=vantrel database=db");
}

TEST(ConfigTest, ParseErrorDoesNotQuoteTheString) {
  std::expected<Config, Error> config = Config::Parse("password=secret99 bogus=1");
  ASSERT_FALSE(config.has_value());
  // The error names the unknown keyword.
  EXPECT_NE(config.error().Text().find("bogus"), std::string::npos) << config.error().Text();
  EXPECT_EQ(config.error().Text().find("secret99"), std::string::npos) << config.error().Text();
}

}  // namespace
}  // namespace platform::pq
