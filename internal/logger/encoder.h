#pragma once

#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/logger/key.h"
#include "internal/logger/line_buffer.h"
#include "platform/json/encode.h"

// Encoders of JSON log-line members. The Write functions write at a position that has room
// for their Max bound and return the end of what they wrote; the Append functions append to a
// line, held in a std::string or a LineBuffer.
namespace logger::encoder {

using platform::json::AppendString;
using platform::json::WriteString;

// A member's separator and key: "," unless `comma` is false, the key as a JSON string, ":".
constexpr size_t MaxKeySize(size_t keySize) { return platform::json::MaxStringSize(keySize) + 2; }
[[gnu::always_inline]] inline char* WriteKey(char* out, bool comma, std::string_view key) {
  // The comma is stored either way and kept only when wanted: no branch.
  *out = ',';
  out = WriteString(out + comma, key);
  *out = ':';
  return out + 1;
}

// A signed decimal integer.
constexpr size_t kMaxIntSize = 20;
inline char* WriteInt(char* out, int64_t value) {
  return std::to_chars(out, out + kMaxIntSize, value).ptr;
}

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

// Append a member: its separator (left out when the buffer ends with "{"), key and value.
void AppendStringMember(std::string& buf, std::string_view key, std::string_view value);
void AppendIntMember(std::string& buf, std::string_view key, int64_t value);
void AppendTimeMember(std::string& buf, std::string_view key,
                      std::chrono::system_clock::time_point value);
void AppendDurationMember(std::string& buf, std::string_view key, std::chrono::nanoseconds value);

void AppendStringMember(LineBuffer& buf, std::string_view key, std::string_view value);
void AppendIntMember(LineBuffer& buf, std::string_view key, int64_t value);
void AppendTimeMember(LineBuffer& buf, std::string_view key,
                      std::chrono::system_clock::time_point value);
void AppendDurationMember(LineBuffer& buf, std::string_view key, std::chrono::nanoseconds value);

// The same under a fixed key. Inline: the usual member takes one room check and, for a string,
// one scan of its value, and calls nothing but the time and duration writers.
[[gnu::always_inline]] inline void AppendStringMember(LineBuffer& buf, const Key& key,
                                                      std::string_view value) {
  if (buf.HasRoom(Key::kRoom + platform::json::MaxStringSize(value.size()))) [[likely]] {
    char* out = key.Write(buf.Position(), buf.HasMember());
    if (char* end = platform::json::WritePlainString(out, value)) [[likely]] {
      return buf.Commit(end);
    }
  }
  // Nothing is committed yet: the general path writes the member afresh.
  AppendStringMember(buf, key.Text(), value);
}

template <size_t kMaxValueSize, class Write>
[[gnu::always_inline]] inline void AppendFixedMember(LineBuffer& buf, const Key& key, Write write) {
  char* out = buf.Reserve(Key::kRoom + kMaxValueSize);
  buf.Commit(write(key.Write(out, buf.HasMember())));
}

[[gnu::always_inline]] inline void AppendIntMember(LineBuffer& buf, const Key& key, int64_t value) {
  AppendFixedMember<kMaxIntSize>(buf, key, [value](char* out) { return WriteInt(out, value); });
}

[[gnu::always_inline]] inline void AppendTimeMember(LineBuffer& buf, const Key& key,
                                                    std::chrono::system_clock::time_point value) {
  AppendFixedMember<kMaxTimeSize>(buf, key, [value](char* out) { return WriteTime(out, value); });
}

[[gnu::always_inline]] inline void AppendDurationMember(LineBuffer& buf, const Key& key,
                                                        std::chrono::nanoseconds value) {
  AppendFixedMember<kMaxDurationSize>(buf, key,
                                      [value](char* out) { return WriteDuration(out, value); });
}

}  // namespace logger::encoder
