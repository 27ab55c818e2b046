#include "platform/text/time_cache.h"

#include <cstdint>
#include <cstring>
#include <ctime>

namespace platform::text {
namespace {

struct TimeCache {
  struct Entry {
    // The second's first nanosecond since the epoch, as an unsigned count, so that the test for
    // a time within the second is one subtraction and one comparison.
    uint64_t start = 0;
    char text[kLocalRfc3339Room] = {};
    size_t size = 0;  // 0 while the entry holds no second
  };
  Entry entries[2];
  int next = 0;  // the entry to overwrite on a miss
};

}  // namespace

char* WriteLocalRfc3339(char* out, std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  constexpr uint64_t kSecond = duration_cast<system_clock::duration>(1s).count();
  thread_local TimeCache cache;
  auto since = static_cast<uint64_t>(time.time_since_epoch().count());
  for (const auto& entry : cache.entries) {
    if (since - entry.start < kSecond && entry.size != 0) {
      // The whole entry, a fixed size the compiler copies inline; the room is there.
      std::memcpy(out, entry.text, sizeof entry.text);
      return out + entry.size;
    }
  }
  auto second = floor<seconds>(time);
  // (In whole units, so that the first second of the clock's range converts without overflow.)
  auto intoSecond = time.time_since_epoch().count() % static_cast<int64_t>(kSecond);
  if (intoSecond < 0) intoSecond += static_cast<int64_t>(kSecond);
  auto& entry = cache.entries[cache.next];
  cache.next ^= 1;
  entry.start = since - static_cast<uint64_t>(intoSecond);
  entry.size = static_cast<size_t>(
      WriteRfc3339(entry.text, second, LocalOffset(second.time_since_epoch().count())) -
      entry.text);
  std::memcpy(out, entry.text, entry.size);
  return out + entry.size;
}

std::string_view ImfFixdate(std::time_t second) {
  thread_local std::time_t cachedSecond = -1;
  thread_local char date[kImfFixdateSize];
  if (second != cachedSecond) {
    WriteImfFixdate(date, std::chrono::sys_seconds{std::chrono::seconds(second)});
    cachedSecond = second;
  }
  return std::string_view(date, sizeof date);
}

}  // namespace platform::text
