/*
 * Pairs an instant, kept to the nanosecond, with the local UTC offset looked up for it in whole
 * seconds.
 */
#include "platform/orm/time.h"

#include "platform/text/time.h"

namespace platform::orm {

Time Time::Now() { return Local(std::chrono::system_clock::now()); }

Time Time::Local(Instant instant) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(instant));
  return Time(instant, text::LocalOffset(seconds));
}

}  // namespace platform::orm
