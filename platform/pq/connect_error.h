#pragma once

#include <string>
#include <string_view>

namespace platform::pq {

// The text of a failed connection attempt to `target` (Config::Target), made from libpq's
// error message (PQERRORS_VERBOSE, so that server reports carry their SQLSTATE):
//   failed to connect to `TARGET`: STEP[ (CAUSE)]
// where STEP names what failed ("dial error", "server error", "hostname resolving error",
// "failed to write startup message", "failed to receive message", "failed to write password
// message", "failed SASL auth", "received unexpected message") and CAUSE is libpq's own
// description without its "connection to server at ..." prefix, hint and location lines, or
// for a server report "SEVERITY: MESSAGE (SQLSTATE CODE)". When libpq tried several addresses
// the last one's failure is reported.
std::string ConnectFailureText(std::string_view target, std::string_view libpqMessage);

}  // namespace platform::pq
