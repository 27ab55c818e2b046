#include "internal/logger/encoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace logger::encoder {
namespace {

using namespace std::chrono;

TEST(AppendDurationTest, WritesShortestFixedMilliseconds) {
  const std::pair<nanoseconds, std::string> cases[] = {
      {2ms, "2"},
      {1500us, "1.5"},
      {250us, "0.25"},
      {1ns, "0.000001"},
      {0ns, "0"},
      {-1500us, "-1.5"},
      {123456789ns, "123.456789"},
      {hours(1000000), "3600000000000"},
  };
  for (const auto& [duration, text] : cases) {
    std::string buf;
    AppendDuration(buf, duration);
    EXPECT_EQ(buf, text) << duration.count() << "ns";
  }
}

TEST(AppendRFC3339Test, WritesOffsetOrZ) {
  const sys_seconds instant = sys_days{2020y / 10 / 15} + 12h + 3min + 9s;
  const std::pair<seconds, std::string> cases[] = {
      {0s, R"("2020-10-15T12:03:09Z")"},
      {2h, R"("2020-10-15T14:03:09+02:00")"},
      {-5h, R"("2020-10-15T07:03:09-05:00")"},
      {5h + 30min, R"("2020-10-15T17:33:09+05:30")"},
      {-12h - 45min, R"("2020-10-14T23:18:09-12:45")"},
  };
  for (const auto& [offset, text] : cases) {
    std::string buf;
    AppendRFC3339(buf, instant, offset);
    EXPECT_EQ(buf, text) << offset.count();
  }
}

class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    if (tz != nullptr) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(ZoneTest, AppendTimeUsesTheHostZoneFromTheTzDatabase) {
  struct Case {
    const char* zone;
    sys_seconds instant;
    std::string text;
  };
  // Distinct instants, so that no case reuses the text another one cached.
  const Case cases[] = {
      {"UTC", sys_days{2024y / 12 / 20} + 10h, R"("2024-12-20T10:00:00Z")"},
      {"America/New_York", sys_days{2024y / 12 / 20} + 11h, R"("2024-12-20T06:00:00-05:00")"},
      {"America/New_York", sys_days{2024y / 7 / 1} + 11h, R"("2024-07-01T07:00:00-04:00")"},
      {"Asia/Kolkata", sys_days{2024y / 12 / 20} + 12h, R"("2024-12-20T17:30:00+05:30")"},
  };
  for (const auto& c : cases) {
    setenv("TZ", c.zone, 1);
    tzset();
    std::string buf;
    AppendTime(buf, system_clock::time_point(c.instant) + 999ms);
    EXPECT_EQ(buf, c.text) << c.zone;
  }
}

TEST(AppendKeyTest, SeparatesMembersButNotAfterBrace) {
  std::string buf = "{";
  AppendKey(buf, "a");
  AppendInt(buf, -42);
  AppendKey(buf, "b\"");
  AppendInt(buf, 0);
  EXPECT_EQ(buf, R"({"a":-42,"b\"":0)");
}

}  // namespace
}  // namespace logger::encoder
