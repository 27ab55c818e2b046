#pragma once

#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/json/encode.h"
#include "platform/text/time_cache.h"

namespace logger {

// A member key fixed when the program is compiled, held already encoded with its separator
// (`,"key":`), so that adding a member under it copies a fixed block of bytes instead of
// escaping the key. Only a plain key (printable ASCII without quote or backslash) of up to
// kMaxSize bytes can be made; any other fails to compile. A member added under a Key is written
// exactly as one added under the same text.
class Key {
 public:
  // The bytes Write may store at its position, whatever the key's size.
  static constexpr size_t kRoom = 32;
  static constexpr size_t kMaxSize = kRoom - 4;

  explicit consteval Key(std::string_view text) : size_(static_cast<uint8_t>(text.size() + 4)) {
    if (text.size() > kMaxSize) throw std::invalid_argument("logger::Key: key too long");
    for (char c : text) {
      if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
        throw std::invalid_argument("logger::Key: key needs escaping");
      }
    }
    encoded_[0] = ',';
    encoded_[1] = '"';
    for (size_t i = 0; i < text.size(); ++i) encoded_[2 + i] = text[i];
    encoded_[2 + text.size()] = '"';
    encoded_[3 + text.size()] = ':';
  }

  // The key itself.
  std::string_view Text() const { return {encoded_ + 2, size_ - 4u}; }

  // Writes the separator (a comma, left out unless `comma`), the quoted key and the colon at
  // `out`, which has room for kRoom bytes; returns the end of what belongs to the member.
  [[gnu::always_inline]] char* Write(char* out, bool comma) const {
    // The comma is stored either way and kept only when wanted: no branch.
    *out = ',';
    std::memcpy(out + comma, encoded_ + 1, kRoom - 1);
    return out + comma + (size_ - 1u);
  }

 private:
  char encoded_[kRoom] = {};
  uint8_t size_;  // of the encoded form, comma included
};

namespace encoder {

// `time` as a JSON string in RFC 3339 form with whole seconds (fraction truncated), in the
// host's local zone: "Z" at offset zero, else "+hh:mm" or "-hh:mm". The zone is the C
// library's (TZ, else /etc/localtime); each thread reuses the texts of the last two seconds it
// formatted (platform/text/time_cache.h), so a zone changed with tzset() shows once those
// seconds have passed. Writes at most kMaxTimeSize bytes at `out`; returns the end of what it
// wrote.
constexpr size_t kMaxTimeSize = 32;
// Inline: two of them per request-log event, which a call more would cost 8 instructions each.
inline char* WriteTime(char* out, std::chrono::system_clock::time_point time) {
  // The quotes and the whole cache entry WriteLocalRfc3339 copies fit the room.
  static_assert(kMaxTimeSize >= platform::text::kLocalRfc3339Room + 2);
  *out++ = '"';
  out = platform::text::WriteLocalRfc3339(out, time);
  *out++ = '"';
  return out;
}

// The duration in milliseconds as a bare JSON number: nanoseconds / 1e6 as a double, the
// shortest decimal that reads back as that double, never in exponent notation. Writes at most
// kMaxDurationSize bytes at `out`: with a sign, at most 13 integer digits (|INT64_MIN| ns is
// below 10^13 ms) and at most 17 significant ones in all, the text takes 22 bytes at the most.
constexpr size_t kMaxDurationSize = 32;
char* WriteDuration(char* out, std::chrono::nanoseconds duration);

// The writers of a member's parts. Each writes at `out`, which has room for the bytes its
// Room function gives, and returns the end of what it wrote.

// The separator (a comma, left out unless `comma`), the key and the colon.
inline size_t KeyRoom(const Key&) { return Key::kRoom; }
[[gnu::always_inline]] inline char* WriteKey(char* out, bool comma, const Key& key) {
  return key.Write(out, comma);
}
inline size_t KeyRoom(std::string_view key) {
  return platform::json::MaxStringSize(key.size()) + 2;
}
inline char* WriteKey(char* out, bool comma, std::string_view key) {
  // The comma is stored either way and kept only when wanted: no branch.
  *out = ',';
  out = platform::json::WriteString(out + comma, key);
  *out = ':';
  return out + 1;
}

// A JSON string (see platform/json/encode.h).
inline size_t ValueRoom(std::string_view value) {
  return platform::json::MaxStringSize(value.size());
}
[[gnu::always_inline]] inline char* WriteValue(char* out, std::string_view value) {
  return platform::json::WriteString(out, value);
}

// A signed decimal integer.
constexpr size_t kMaxIntSize = 20;
inline size_t ValueRoom(int64_t) { return kMaxIntSize; }
inline char* WriteValue(char* out, int64_t value) {
  return std::to_chars(out, out + kMaxIntSize, value).ptr;
}

// The time as a JSON string (see WriteTime).
inline size_t ValueRoom(std::chrono::system_clock::time_point) { return kMaxTimeSize; }
inline char* WriteValue(char* out, std::chrono::system_clock::time_point value) {
  return WriteTime(out, value);
}

// The duration as a bare JSON number of milliseconds (see WriteDuration).
inline size_t ValueRoom(std::chrono::nanoseconds) { return kMaxDurationSize; }
inline char* WriteValue(char* out, std::chrono::nanoseconds value) {
  return WriteDuration(out, value);
}

// One JSON log line under construction: the bytes from its opening, in one buffer reserved
// ahead. Members are appended in call order, each as its key (a Key, or text escaped as a JSON
// string) with its separator, then its value (a string, an integer, a time or a duration);
// each append reserves the most its text can take and writes into that room directly. A line
// moved from, or whose storage was taken, holds nothing and may only be assigned to or
// destroyed.
class Line {
 public:
  // The room a line is given when none is named: the request log's lines fit in it.
  static constexpr size_t kInitialRoom = 500;

  // A line holding `opening` (one byte or more), in room for at least `minRoom` bytes, made in
  // `storage`'s memory (a line given up by TakeStorage, say).
  explicit Line(std::string_view opening, size_t minRoom = kInitialRoom,
                std::string&& storage = std::string());
  Line(const Line& other) { *this = other; }
  Line& operator=(const Line& other);
  Line(Line&& other) noexcept { *this = std::move(other); }
  Line& operator=(Line&& other) noexcept;

  // Appends one member: the separator ("," unless the line ends with its opening "{"), the
  // key, the colon and the value (see the writers above), in one reserved room. Always inline,
  // with the event's Add, the key block and the string writer: GCC 12 otherwise leaves a chain
  // of a dozen members as calls, and a request-log event takes 1268 instructions instead of
  // 1055 (callgrind, bench/logger/logger_emit_events).
  template <class K, class V>
  [[gnu::always_inline]] void AppendMember(const K& key, const V& value) {
    if constexpr (std::is_same_v<V, std::string_view>) {
      if (value.size() > kLongValue) [[unlikely]] {
        return AppendLongMember(key, value);
      }
    }
    bool comma = HasMember();
    char* out = Reserve(KeyRoom(key) + ValueRoom(value));
    Commit(WriteValue(WriteKey(out, comma, key), value));
  }

  // Appends `bytes` as they are.
  void Append(std::string_view bytes) {
    char* out = Reserve(bytes.size());
    std::memcpy(out, bytes.data(), bytes.size());
    Commit(out + bytes.size());
  }

  // Whether the line ends other than with its opening "{", so that a member needs a comma
  // first.
  bool HasMember() const { return pos_[-1] != '{'; }

  std::string_view View() const { return {storage_.data(), pos_}; }

  // The bytes of memory held, line included.
  size_t Capacity() const { return storage_.size(); }

  // Gives up the memory, for the next line to take; this line then holds nothing.
  std::string TakeStorage() && {
    pos_ = end_ = nullptr;
    return std::move(storage_);
  }

 private:
  // String values up to this size are written at once, into room for their worst case.
  static constexpr size_t kLongValue = 4096;

  // The write position, with room for `size` bytes after it.
  [[gnu::always_inline]] char* Reserve(size_t size) {
    if (size > static_cast<size_t>(end_ - pos_)) [[unlikely]] {
      Grow(size);
    }
    return pos_;
  }
  // Ends the line at `end`, the end of what was written from the position.
  void Commit(char* end) { pos_ = end; }
  void Grow(size_t size);
  // Makes room for `room` bytes in all, all of the string's capacity writable.
  void ExposeRoom(size_t room);
  void Rebase(const Line& other);
  size_t Used() const { return pos_ == nullptr ? 0 : static_cast<size_t>(pos_ - storage_.data()); }
  // A string value too long for its worst case to be reserved at once: escaped in slices, so
  // that it never takes six times its size.
  void AppendLongMember(const Key& key, std::string_view value);
  void AppendLongMember(std::string_view key, std::string_view value);

  // All of it is writable room; the line is what lies before pos_.
  std::string storage_;
  char* pos_ = nullptr;
  char* end_ = nullptr;
};

}  // namespace encoder
}  // namespace logger
