// The Date field of every response: the current time as an HTTP date.
#include "platform/http/date.h"

#include "platform/http/clock.h"
#include "platform/text/time_cache.h"

namespace platform::http::detail {

std::string_view CurrentDate() { return text::ImfFixdate(CoarseUnixSeconds()); }

}  // namespace platform::http::detail
