#include "platform/orm/time.h"

#include <ctime>

namespace platform::orm {

Time Time::Now() { return Local(std::chrono::system_clock::now()); }

Time Time::Local(Instant instant) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(instant));
  std::tm local{};
  localtime_r(&seconds, &local);
  return Time(instant, std::chrono::seconds(local.tm_gmtoff));
}

}  // namespace platform::orm
