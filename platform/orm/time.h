#pragma once

#include <chrono>

namespace platform::orm {

// A point in time with nanosecond resolution and the UTC offset it is shown in, or the zero
// time (no date set), which is what a default-constructed Time holds. A value type.
class Time {
 public:
  using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

  constexpr Time() = default;
  constexpr Time(Instant instant, std::chrono::seconds offset)
      : instant_(instant), offset_(offset), set_(true) {}

  // The current time of the local clock, in the process's local time zone.
  static Time Now();
  // `instant` in the process's local time zone.
  static Time Local(Instant instant);

  constexpr bool IsZero() const { return !set_; }
  // Meaningful only when not zero.
  constexpr Instant At() const { return instant_; }
  constexpr std::chrono::seconds Offset() const { return offset_; }

  friend constexpr bool operator==(const Time&, const Time&) = default;

 private:
  Instant instant_{};
  std::chrono::seconds offset_{0};
  bool set_ = false;
};

}  // namespace platform::orm
