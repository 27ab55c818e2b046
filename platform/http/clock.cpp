// The coarse monotonic clock that times the connections' deadlines.
#include "platform/http/clock.h"

#include <time.h>

namespace platform::http::detail {

CoarseSteadyClock::time_point CoarseSteadyClock::now() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

std::time_t CoarseUnixSeconds() noexcept {
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now.tv_sec;
}

}  // namespace platform::http::detail
