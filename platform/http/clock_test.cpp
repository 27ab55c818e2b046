#include "platform/http/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

namespace platform::http::detail {
namespace {

// The coarse readings share the precise clocks' origins: a deadline taken from one is compared
// with timers and dates that run on the other.
TEST(CoarseClockTest, TrailsThePreciseClockByLessThanATick) {
  for (int i = 0; i < 1000; ++i) {
    auto coarse = CoarseSteadyClock::now().time_since_epoch();
    auto precise = std::chrono::steady_clock::now().time_since_epoch();
    ASSERT_LE(coarse, precise);
    // A tick is at most 10 ms; the rest allows for a preemption between the two readings.
    ASSERT_LT(precise - coarse, std::chrono::milliseconds(200));
  }
}

TEST(CoarseClockTest, WallSecondIsTheCurrentOne) {
  std::time_t coarse = CoarseUnixSeconds();
  std::time_t precise = std::time(nullptr);
  EXPECT_LE(coarse, precise);
  EXPECT_GE(coarse + 1, precise);
}

}  // namespace
}  // namespace platform::http::detail
