/*
 * Pins both forms of an argument, shown and bound, and the replacement of placeholders in SQL
 * text. The shown forms are a table of cases whose names appear in a failure. The times share one
 * helper with a non-zero offset, so that a mix-up of local time and UTC would show.
 */
#include "platform/orm/arg.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform::orm {
namespace {

using namespace std::chrono;

// 2024-01-05 20:01:02 plus `fraction`, shown at UTC+05:30.
Time At(nanoseconds fraction) {
  // The instant is given in UTC and the offset beside it: 14:31:02 plus 5:30 is shown as 20:01:02,
  // but bound as 14:31:02.
  return Time(sys_days{2024y / 1 / 5} + 14h + 31min + 2s + fraction, 5h + 30min);
}

// One row of the table: an argument and the exact text expected for it.
struct Case {
  const char* name;
  Arg arg;
  std::string rendered;
};

TEST(ArgTest, RenderedAsDiagnosticsShowThem) {
  const Case cases[] = {
      {"text with a quote", Arg::Text("username", "O'Hara"), R"('O\'Hara')"},
      {"empty text", Arg::Text("username", ""), "''"},
      {"negative integer", Arg::Int64("n", -42), "-42"},
      {"largest unsigned", Arg::Uint64("id", 18446744073709551615u), "18446744073709551615"},
      {"time, zero fraction", Arg::Timestamp("t", At(0ns)), "'2024-01-05 20:01:02'"},
      {"time, .120 s", Arg::Timestamp("t", At(120ms)), "'2024-01-05 20:01:02.12'"},
      {"time, fraction cut to ms", Arg::Timestamp("t", At(999999us)), "'2024-01-05 20:01:02.999'"},
      {"time, below a millisecond", Arg::Timestamp("t", At(999us)), "'2024-01-05 20:01:02'"},
      {"zero time", Arg::Timestamp("t", Time()), "'0000-00-00 00:00:00'"},
      {"unset optional time", Arg::OptionalTimestamp("deleted_at", std::nullopt), "NULL"},
      {"set optional time", Arg::OptionalTimestamp("t", At(5ms)), "'2024-01-05 20:01:02.005'"},
      {"null bytes", Arg::Bytes("raw", std::nullopt), "NULL"},
      {"empty bytes", Arg::Bytes("raw", ""), "''"},
      {"printable bytes", Arg::Bytes("raw", "a'b\xa1\xff"), "'a\\'b\xa1\xff'"},
      {"bytes with a line feed", Arg::Bytes("raw", "a\nb"), "'<binary>'"},
      {"bytes with a tab", Arg::Bytes("raw", "\t"), "'<binary>'"},
      {"byte 127", Arg::Bytes("raw", "\x7f"), "'<binary>'"},
      {"byte 160", Arg::Bytes("raw", "\xa0"), "'<binary>'"},
      {"byte 173", Arg::Bytes("raw", "\xad"), "'<binary>'"},
      {"password column", Arg::Text("password", "$argon2id$v=19$secret"), "'<redacted>'"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.arg.Rendered(), c.rendered) << c.name;
}

TEST(ArgTest, BoundAsTextOrBytes) {
  // The last three digits of 123456789 ns are cut off, leaving .123456.
  EXPECT_EQ(Arg::Timestamp("t", At(123456789ns)).Bound().value, "2024-01-05 14:31:02.123456+00");
  EXPECT_EQ(Arg::Timestamp("t", Time()).Bound().value, "0001-01-01 00:00:00+00");
  EXPECT_FALSE(Arg::OptionalTimestamp("t", std::nullopt).Bound().value.has_value());
  // The length is given because a plain literal would end at its first zero byte. The line feed
  // would make the value '<binary>' in diagnostics, yet it is sent unchanged.
  pq::Param bytes = Arg::Bytes("raw", std::string("\0\n", 2)).Bound();
  EXPECT_TRUE(bytes.binary);
  EXPECT_EQ(bytes.value, std::string("\0\n", 2));
  EXPECT_FALSE(Arg::Bytes("raw", std::nullopt).Bound().value.has_value());
  // The password column is redacted only in diagnostics; the bound value is the real one.
  EXPECT_EQ(Arg::Text("password", "hash").Bound().value, "hash");
}

TEST(RenderSqlTest, ReplacesEachParameterByItsArgument) {
  std::vector<Arg> args;
  // Eleven arguments make "$10" and "$11" valid, which shows that they are not read as "$1" plus a
  // digit. "$12" is one past the end and stays.
  for (int i = 1; i <= 11; ++i) args.push_back(Arg::Int64("c", i * 100));
  EXPECT_EQ(RenderSql("VALUES ($1,$2),($10,$11) -- $12 $ $0", args),
            "VALUES (100,200),(1000,1100) -- $12 $ $0");
  // The first value looks like a placeholder; a second pass over the result would wrongly put the
  // password argument there.
  std::vector<Arg> text = {Arg::Text("username", "$2"), Arg::Text("password", "x")};
  EXPECT_EQ(RenderSql(R"(INSERT INTO "users" ("username","password") VALUES ($1,$2))", text),
            R"(INSERT INTO "users" ("username","password") VALUES ('$2','<redacted>'))");
}

}  // namespace
}  // namespace platform::orm
