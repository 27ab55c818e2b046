#include "platform/orm/time.h"

#include <ctime>

namespace platform::orm {
namespace {

// The local zone's offset from UTC at `seconds`. Operations take the clock several times within
// a second, so each thread keeps the last second it converted: the offset of one second is
// that of the same second again, whatever the zone's rules.
std::chrono::seconds OffsetAt(std::time_t seconds) {
  struct Converted {
    std::time_t seconds;
    long offset;
    bool set;
  };
  thread_local Converted last{0, 0, false};
  if (!last.set || last.seconds != seconds) {
    std::tm local{};
    localtime_r(&seconds, &local);
    last = {seconds, local.tm_gmtoff, true};
  }
  return std::chrono::seconds(last.offset);
}

}  // namespace

Time Time::Now() { return Local(std::chrono::system_clock::now()); }

Time Time::Local(Instant instant) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(instant));
  return Time(instant, OffsetAt(seconds));
}

}  // namespace platform::orm
