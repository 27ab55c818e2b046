#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json/encode.h"

// Encoders of JSON log-line values, each appending to a line buffer.
namespace logger::encoder {

// Appends `text` as a JSON string (see platform::json::AppendString).
using platform::json::AppendString;

// Appends the separator and key of a new member: "," unless the buffer ends with "{", then
// the key as a JSON string and ":".
void AppendKey(std::string& buf, std::string_view key);

// Appends a signed decimal integer.
void AppendInt(std::string& buf, int64_t value);

// Appends `time` as a JSON string in RFC 3339 form with whole seconds (fraction truncated),
// in the host's local zone: "Z" at offset zero, else "+hh:mm" or "-hh:mm". The zone is the
// C library's (TZ, else /etc/localtime); each thread reuses the text of the last second it
// formatted, so a zone changed with tzset() shows from the next second on.
void AppendTime(std::string& buf, std::chrono::system_clock::time_point time);

// The RFC 3339 text of `time` shifted by `offset` east of UTC, with quotes.
void AppendRFC3339(std::string& buf, std::chrono::sys_seconds time, std::chrono::seconds offset);

// Appends the duration in milliseconds as a bare JSON number: nanoseconds / 1e6 as a double,
// the shortest decimal that reads back as that double, never in exponent notation.
void AppendDuration(std::string& buf, std::chrono::nanoseconds duration);

}  // namespace logger::encoder
