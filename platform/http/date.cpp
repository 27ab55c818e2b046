// The Date field of every response: the current time as an HTTP date.
#include "platform/http/date.h"

#include "platform/http/clock.h"
#include "platform/text/detail/time_cache.h"

namespace platform::http::detail {

std::string_view CurrentDate() { return text::detail::ImfFixdate(CoarseUnixSeconds()); }

}  // namespace platform::http::detail
