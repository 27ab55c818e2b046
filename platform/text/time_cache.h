#pragma once

// The times a server writes on every request, formatted at most once a second per thread: the
// local RFC 3339 time, from the texts of the last two seconds formatted (a request's receipt
// time and the time its log line is finished usually fall in one or two neighbouring seconds),
// and the IMF-fixdate of the last second formatted. The first saves the zone lookup
// (localtime_r) and the calendar arithmetic of both time members of a request-log event: 2478
// instructions per event without it, 1055 with it (callgrind, bench/logger/logger_emit_events).
// The second, for the HTTP Date field of every response: 187 instructions a response without
// it, 43 with it (callgrind, a loop of platform/http's CurrentDate).

#include <chrono>
#include <cstddef>
#include <ctime>
#include <string_view>

#include "platform/text/time.h"

namespace platform::text {

// The room WriteLocalRfc3339 needs at `out`: it copies a whole cache entry.
inline constexpr size_t kLocalRfc3339Room = kMaxRfc3339Size;

// Writes `time`, its fraction truncated, as WriteRfc3339 does with the local offset of its
// second (LocalOffset); returns the end of the text. Any thread may call it: each thread reuses
// the texts of the last two seconds it formatted, so a zone changed with tzset() shows once
// those seconds have passed.
char* WriteLocalRfc3339(char* out, std::chrono::system_clock::time_point time);

// The IMF-fixdate of `second` (see WriteImfFixdate), formatted at most once a second by each
// thread that calls it. The view is valid until the calling thread's next call.
std::string_view ImfFixdate(std::time_t second);

}  // namespace platform::text
