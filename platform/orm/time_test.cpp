#include "platform/orm/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace platform::orm {
namespace {

using namespace std::chrono;

// Runs in a zone whose offset changes: Berlin put its clocks forward at 01:00 UTC on
// 2024-03-31, from +01:00 to +02:00.
class TimeTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
};

TEST_F(TimeTest, LocalGivesEachInstantTheOffsetOfItsOwnSecond) {
  const sys_time<nanoseconds> change = sys_days{2024y / 3 / 31} + 1h;
  struct Case {
    const char* name;
    sys_time<nanoseconds> at;
    seconds offset;
  };
  // In this order: a second converted just before must not lend its offset to the next.
  const Case cases[] = {
      {"the last nanosecond before the change", change - 1ns, 1h},
      {"the change", change, 2h},
      {"later in the same second", change + 999ms, 2h},
      {"back before the change", change - 1s, 1h},
      {"a day later", change + 24h, 2h},
  };
  for (const Case& c : cases) {
    Time local = Time::Local(c.at);
    EXPECT_EQ(local.Offset(), c.offset) << c.name;
    EXPECT_EQ(local.At(), c.at) << c.name;
  }
}

}  // namespace
}  // namespace platform::orm
