#include "platform/http/date.h"

#include <chrono>

#include "platform/http/clock.h"
#include "platform/text/time.h"

namespace platform::http::detail {

std::string_view CurrentDate() {
  thread_local char date[text::kImfFixdateSize];
  std::chrono::sys_seconds now{std::chrono::seconds(CoarseUnixSeconds())};
  return std::string_view(date, static_cast<size_t>(text::WriteImfFixdate(date, now) - date));
}

}  // namespace platform::http::detail
