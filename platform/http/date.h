#pragma once

#include <string_view>

namespace platform::http::detail {

// The current time as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), formatted at most once a
// second per thread. The view is valid until the calling thread's next call.
std::string_view CurrentDate();

}  // namespace platform::http::detail
