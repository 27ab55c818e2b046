#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json/encode.h"

// Encoders of JSON log-line members. The Write functions write at a position that has room
// for their Max bound and return the end of what they wrote; the Append functions append to a
// line buffer.
namespace logger::encoder {

using platform::json::AppendString;
using platform::json::WriteString;

// A member's separator and key: "," unless `comma` is false, the key as a JSON string, ":".
constexpr size_t MaxKeySize(size_t keySize) { return platform::json::MaxStringSize(keySize) + 2; }
char* WriteKey(char* out, bool comma, std::string_view key);

// Appends a member's separator and key: the "," is left out when the buffer ends with "{".
void AppendKey(std::string& buf, std::string_view key);

// A signed decimal integer.
constexpr size_t kMaxIntSize = 20;
char* WriteInt(char* out, int64_t value);

// `time` as a JSON string in RFC 3339 form with whole seconds (fraction truncated), in the
// host's local zone: "Z" at offset zero, else "+hh:mm" or "-hh:mm". The zone is the C
// library's (TZ, else /etc/localtime); each thread reuses the texts of the last two seconds
// it formatted, so a zone changed with tzset() shows once those seconds have passed.
constexpr size_t kMaxTimeSize = 32;
char* WriteTime(char* out, std::chrono::system_clock::time_point time);

// The RFC 3339 text of `time` shifted by `offset` east of UTC, with quotes.
char* WriteRFC3339(char* out, std::chrono::sys_seconds time, std::chrono::seconds offset);

// The duration in milliseconds as a bare JSON number: nanoseconds / 1e6 as a double, the
// shortest decimal that reads back as that double, never in exponent notation.
constexpr size_t kMaxDurationSize = 320;
char* WriteDuration(char* out, std::chrono::nanoseconds duration);

// Appends a member whose value `write` writes in at most kMax bytes.
template <size_t kMax, class Value>
void AppendMember(std::string& buf, std::string_view key, char* (*write)(char*, Value),
                  Value value) {
  bool comma = buf.empty() || buf.back() != '{';
  size_t old = buf.size();
  buf.resize_and_overwrite(old + MaxKeySize(key.size()) + kMax, [&](char* data, size_t) {
    return static_cast<size_t>(write(WriteKey(data + old, comma, key), value) - data);
  });
}

// Appends a member with a string value.
void AppendStringMember(std::string& buf, std::string_view key, std::string_view value);

}  // namespace logger::encoder
