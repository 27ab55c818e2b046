// The JSON encoding of a log line's members, one writer per value type, into one line buffer.
#include "internal/logger/encoder.h"

#include <charconv>
#include <cstring>

#include "platform/text/digits.h"

namespace logger::encoder {
namespace {

// Writes `nanos` / 10^6 in decimal with the fraction's trailing zeros removed.
// This is the shortest round-trip text of that double while the millisecond value is below
// 2^30: its spacing between doubles (under 2^-22) is then far below 10^-6, so no other
// decimal with at most six fraction digits reads back as the same double.
char* WriteMillis(char* out, int64_t nanos) {
  uint64_t magnitude = nanos < 0 ? 0 - static_cast<uint64_t>(nanos) : static_cast<uint64_t>(nanos);
  if (nanos < 0) *out++ = '-';
  out = std::to_chars(out, out + 20, magnitude / 1000000).ptr;
  auto fraction = static_cast<uint32_t>(magnitude % 1000000);
  if (fraction != 0) {
    // Six digits, then the trailing zeros dropped; a digit before them is not zero.
    *out = '.';
    out = platform::text::WriteDigits<6>(out + 1, fraction);
    while (out[-1] == '0') --out;
  }
  return out;
}

}  // namespace

Line::Line(std::string_view opening, size_t minRoom, std::string&& storage)
    : storage_(std::move(storage)) {
  if (storage_.size() < minRoom) {
    storage_.clear();
    ExposeRoom(minRoom);
  }
  pos_ = storage_.data();
  end_ = pos_ + storage_.size();
  Append(opening);
}

Line& Line::operator=(const Line& other) {
  if (this != &other) {
    storage_ = other.storage_;
    Rebase(other);
  }
  return *this;
}

Line& Line::operator=(Line&& other) noexcept {
  if (this != &other) {
    size_t used = other.Used();
    storage_ = std::move(other.storage_);
    other.pos_ = other.end_ = nullptr;
    pos_ = storage_.data() + used;
    end_ = storage_.data() + storage_.size();
  }
  return *this;
}

void Line::Rebase(const Line& other) {
  pos_ = storage_.data() + other.Used();
  end_ = storage_.data() + storage_.size();
}

void Line::Grow(size_t size) { ExposeRoom(Used() + size); }

void Line::ExposeRoom(size_t room) {
  size_t used = Used();
  storage_.resize(used);
  storage_.reserve(room);
  // Fills the new room, so every byte of the string has a value; taken only when memory is
  // added, never per line.
  storage_.resize(storage_.capacity());
  pos_ = storage_.data() + used;
  end_ = storage_.data() + storage_.size();
}

void Line::AppendLongMember(const Key& key, std::string_view value) {
  AppendLongMember(key.Text(), value);
}

void Line::AppendLongMember(std::string_view key, std::string_view value) {
  bool comma = HasMember();
  Commit(WriteKey(Reserve(KeyRoom(key)), comma, key));
  storage_.resize(Used());
  platform::json::AppendString(storage_, value);
  pos_ = storage_.data() + storage_.size();
  ExposeRoom(0);
}

char* WriteDuration(char* out, std::chrono::nanoseconds duration) {
  constexpr int64_t kExactBelow = int64_t{1} << 30;  // milliseconds
  if (duration.count() > -kExactBelow * 1000000 && duration.count() < kExactBelow * 1000000) {
    return WriteMillis(out, duration.count());
  }
  double ms = static_cast<double>(duration.count()) / 1e6;
  return std::to_chars(out, out + kMaxDurationSize, ms, std::chars_format::fixed).ptr;
}

}  // namespace logger::encoder
