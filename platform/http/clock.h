#pragma once

#include <chrono>
#include <ctime>

namespace platform::http::detail {

// The kernel's monotonic clock as it stood at its last timer tick. A reading costs a few
// nanoseconds instead of the few tens of a precise one, and lags that one by up to a tick (a
// few milliseconds). It times the connections' deadlines, which count in seconds; a duration
// that is reported needs the precise clock.
struct CoarseSteadyClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<CoarseSteadyClock>;
  static constexpr bool is_steady = true;

  static time_point now() noexcept;
};

// The second of the wall clock at the kernel's last timer tick, as cheap as CoarseSteadyClock.
std::time_t CoarseUnixSeconds() noexcept;

}  // namespace platform::http::detail
