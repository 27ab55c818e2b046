/*
 * Checks the text of the encoder's duration, time and member writers, against literal text where a
 * few cases settle it and against a second way of making the same text where many inputs are
 * needed. The free writers run through a small helper that collects their output in a string,
 * while lines are built with AppendMember and compared through View. The time tests switch the
 * process's TZ, which the fixture puts back after each one.
 */
#include "internal/logger/encoder.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

#include "platform/text/time.h"

namespace logger::encoder {
namespace {

// Appends what `write` writes, in the way the members of a line are appended.
template <size_t kMax, class Value>
void Append(std::string& buf, char* (*write)(char*, Value), Value value) {
  // The array is left unfilled, so only the bytes before the returned end may be read. kMax has to
  // be the writer's own stated maximum, since the writer is not told how much room it has.
  char text[kMax];
  buf.append(text, static_cast<size_t>(write(text, value) - text));
}

using namespace std::chrono;

TEST(WriteDurationTest, WritesShortestFixedMilliseconds) {
  // 1500us is 1500000 ns: whole part 1, fraction 500000, written as "1.500000" and trimmed to
  // "1.5". The 1000000 hours lie past 2^30 ms, so they take the floating-point path, where fixed
  // format keeps an exponent out.
  const std::pair<nanoseconds, std::string> cases[] = {
      {2ms, "2"},
      {1500us, "1.5"},
      {250us, "0.25"},
      {1ns, "0.000001"},
      {0ns, "0"},
      {-1500us, "-1.5"},
      {123456789ns, "123.456789"},
      {hours(1000000), "3600000000000"},
  };
  for (const auto& [duration, text] : cases) {
    std::string buf;
    Append<kMaxDurationSize>(buf, WriteDuration, duration);
    EXPECT_EQ(buf, text) << duration.count() << "ns";
  }
}

TEST(WriteDurationTest, MatchesShortestRoundTripOfTheDouble) {
  std::mt19937_64 random(42);
  // The fourth and fifth values straddle the switch in WriteDuration: the last duration written
  // with integer arithmetic, and the first handed to std::to_chars.
  std::vector<int64_t> values = {1,
                                 999999,
                                 1000001,
                                 (int64_t{1} << 30) * 1000000 - 1,
                                 (int64_t{1} << 30) * 1000000,
                                 int64_t{1} << 53};
  for (int i = 0; i < 100000; ++i) {
    // Shifting by 0 to 63 bits spreads the magnitudes over all lengths. Unshifted draws would
    // nearly all lie beyond 2^30 ms and hardly test the integer path.
    int64_t magnitude = static_cast<int64_t>(random() >> (random() % 64));
    values.push_back(i % 2 == 0 ? magnitude : -magnitude);
  }
  for (int64_t ns : values) {
    char expected[400];
    auto end = std::to_chars(std::begin(expected), std::end(expected),
                             static_cast<double>(ns) / 1e6, std::chars_format::fixed)
                   .ptr;
    std::string buf;
    Append<kMaxDurationSize>(buf, WriteDuration, nanoseconds(ns));
    ASSERT_EQ(buf, std::string(expected, end)) << ns << "ns";
  }
}

class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied, because the setenv calls in the tests may invalidate the pointer getenv returned.
    if (tz != nullptr) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      // A variable that was unset goes back to unset, so the C library again falls back to the
      // host's default zone.
      unsetenv("TZ");
    }
    tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(ZoneTest, WriteTimeUsesTheHostZoneFromTheTzDatabase) {
  struct Case {
    const char* zone;
    sys_seconds instant;
    std::string text;
  };
  // Distinct instants, so that no case reuses the text another one cached.
  const Case cases[] = {
      {"UTC", sys_days{2024y / 12 / 20} + 10h, R"("2024-12-20T10:00:00Z")"},
      {"America/New_York", sys_days{2024y / 12 / 20} + 11h, R"("2024-12-20T06:00:00-05:00")"},
      {"America/New_York", sys_days{2024y / 7 / 1} + 11h, R"("2024-07-01T07:00:00-04:00")"},
      {"Asia/Kolkata", sys_days{2024y / 12 / 20} + 12h, R"("2024-12-20T17:30:00+05:30")"},
  };
  for (const auto& c : cases) {
    setenv("TZ", c.zone, 1);
    tzset();
    std::string buf;
    // The added 999ms must be cut off, not rounded up to the next second.
    Append<kMaxTimeSize>(buf, WriteTime, system_clock::time_point(c.instant) + 999ms);
    EXPECT_EQ(buf, c.text) << c.zone;
  }
}

TEST_F(ZoneTest, WriteTimeReusesATextOnlyWithinItsSecond) {
  setenv("TZ", "UTC", 1);
  tzset();
  const system_clock::time_point bases[] = {
      system_clock::time_point(sys_days{2023y / 3 / 4} + 5h),
      system_clock::time_point(sys_days{1970y / 1 / 1}),  // seconds before it count down
  };
  // The steps cross second boundaries in both directions and come back to earlier seconds after
  // more than two others, so a cached text used for the wrong second would show.
  const nanoseconds steps[] = {0ns, 999999999ns, 1s,   -1ns, 1ns, 2s,
                               -1s, 0ns,         -1ns, 1s,   -2s, 999999999ns};
  for (system_clock::time_point base : bases) {
    for (nanoseconds step : steps) {
      system_clock::time_point time = base + step;
      char want[platform::text::kMaxRfc3339Size];
      // floor rounds towards the past: 1 ns before 1970 belongs to 23:59:59 of the day before,
      // where a plain cast would give 00:00:00.
      char* wantEnd = platform::text::WriteRfc3339(want, floor<seconds>(time), 0s);
      std::string buf;
      Append<kMaxTimeSize>(buf, WriteTime, time);
      EXPECT_EQ(buf, '"' + std::string(want, wantEnd) + '"')
          << time.time_since_epoch().count() << "ns";
    }
  }
}

TEST(AppendMemberTest, SeparatesMembersButNotAfterBrace) {
  Line line("{");
  line.AppendMember("a", int64_t{-42});
  line.AppendMember("b\"", std::string_view("c"));
  line.AppendMember("d", nanoseconds(2ms));
  EXPECT_EQ(line.View(), R"({"a":-42,"b\"":"c","d":2)");
}

// A line made under fixed keys is the line made under the same text keys, whatever the room
// left in the buffer and whether the value needs escaping.
TEST(AppendMemberTest, FixedKeysWriteWhatTextKeysWrite) {
  // kLongest has 28 bytes, exactly Key::kMaxSize, so its encoded form fills all 32 bytes of the
  // block.
  static constexpr Key kString("s"), kInt("resp_header_size"), kTime("t"), kDuration("d"),
      kLongest("abcdefghijklmnopqrstuvwxyz01");
  const auto time = system_clock::time_point(sys_days{2020y / 10 / 15} + 3s);
  // The 5000 line feeds exceed kLongValue (4096) and go through AppendLongMember; "\xC3\x28" is
  // not valid UTF-8.
  const std::string values[] = {"",
                                "plain",
                                "quote \" and tab \t",
                                "\xC3\x28",
                                std::string(700, 'v'),
                                std::string(5000, '\n')};
  for (size_t room : {size_t{1}, size_t{40}, size_t{500}}) {
    for (const std::string& value : values) {
      Line fixed("{", room), text("{", room);
      // AppendMember looks for exactly std::string_view when it picks the long-value path, so a
      // std::string passed directly would not reach it.
      std::string_view view = value;
      fixed.AppendMember(kString, view);
      text.AppendMember("s", view);
      fixed.AppendMember(kInt, int64_t{-1234567});
      text.AppendMember("resp_header_size", int64_t{-1234567});
      fixed.AppendMember(kTime, time);
      text.AppendMember("t", time);
      fixed.AppendMember(kDuration, nanoseconds(1500us));
      text.AppendMember("d", nanoseconds(1500us));
      fixed.AppendMember(kLongest, view);
      text.AppendMember("abcdefghijklmnopqrstuvwxyz01", view);
      ASSERT_EQ(fixed.View(), text.View()) << "room " << room << ", value of " << value.size();
    }
  }
  EXPECT_EQ(kLongest.Text(), "abcdefghijklmnopqrstuvwxyz01");
}

// The write position survives whatever relocates the bytes: growth, a move, a copy.
TEST(LineTest, MovedCopiedAndGrownLinesKeepTheirBytes) {
  Line first("{", 1);
  first.AppendMember("a", int64_t{1});
  Line moved = std::move(first);
  moved.AppendMember("b", std::string_view(std::string(600, 'b')));
  // The copy has its own buffer, so its write position must be worked out anew; appending to both
  // lines afterwards shows that neither writes into the other.
  Line copied = moved;
  moved.AppendMember("c", int64_t{3});
  copied.AppendMember("d", int64_t{4});
  const std::string common = R"({"a":1,"b":")" + std::string(600, 'b') + R"(")";
  EXPECT_EQ(moved.View(), common + R"(,"c":3)");
  EXPECT_EQ(copied.View(), common + R"(,"d":4)");
}

TEST(LineTest, ALineInTakenStorageStartsAfresh) {
  Line old("{");
  old.AppendMember("old", std::string_view("yes"));
  // The taken memory already exceeds 16 bytes, so it is reused without being cleared. The old text
  // still lies behind the new opening, and only the reset write position keeps it out of View.
  Line next("{", 16, std::move(old).TakeStorage());
  EXPECT_EQ(next.View(), "{");
  EXPECT_FALSE(next.HasMember());
  next.AppendMember("new", int64_t{1});
  EXPECT_EQ(next.View(), R"({"new":1)");
}

}  // namespace
}  // namespace logger::encoder
