/*
 * Tests the logger from level filtering to the finished line, mostly by reading back what a memory
 * sink received. Events are built through a Logger or a derived StructuredLogger, emitted, and
 * compared with exact text or with a pattern that leaves the time open. Creating a logger with New
 * changes the process-wide minimum level, so the tests share that state and depend on which New
 * ran last. Fatal events are run as death tests because they end the process.
 */
#include "internal/logger/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace logger {
namespace {

using namespace std::chrono;
using ::testing::MatchesRegex;

// Refuses each write with a fixed error, to reach the path that reports a failed write.
class FailingSink final : public Sink {
 public:
  std::expected<void, platform::Error> Write(std::string_view) override {
    return std::unexpected(platform::Error("disk full"));
  }
};

// Matches the trailing time member of a line, whatever the zone.
constexpr char kTime[] =
    R"re("time":"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(Z|[+-][0-9]{2}:[0-9]{2})")re";

// Builds a regular expression for a line with literal text around its time member. The literal
// parts are escaped first, since JSON braces and brackets would otherwise act as operators: "{"
// becomes "\{".
std::string Pattern(const std::string& before, const std::string& after = "}\n") {
  auto quote = [](const std::string& s) {
    std::string out;
    for (char c : s) {
      if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
      out += c;
    }
    return out;
  };
  return quote(before) + kTime + quote(after);
}

class LoggerTest : public ::testing::Test {
 protected:
  // Must stay declared before log_, whose initialiser passes it to New. As the fixture is built
  // anew for each test, the global minimum is back at debug when a test body starts.
  std::shared_ptr<platform::io::MemorySink> sink_ = std::make_shared<platform::io::MemorySink>();
  Logger log_ = New(true, sink_);
};

TEST_F(LoggerTest, WritesMembersInCallOrderThenTimeThenMessage) {
  // The caller's "time" and "level" keys repeat names the logger writes itself; both copies are
  // expected in the line, as members are appended without a check for duplicates. The duration of
  // 1500 microseconds is expected as 1.5, in milliseconds.
  log_.Info()
      .AddString("time", "caller")
      .AddString("level", "mine")
      .AddInt("n", -7)
      .AddDuration("latency", 1500us)
      .AddTime("at", system_clock::time_point(sys_days{2020y / 10 / 15}))
      .Emit("done");
  ASSERT_EQ(sink_->Writes().size(), 1u);
  std::string line = sink_->Writes()[0];
  EXPECT_TRUE(line.starts_with(
      R"({"level":"info","time":"caller","level":"mine","n":-7,"latency":1.5,"at":")"))
      << line;
  // The instant is midnight UTC on 15 October, which is still the 14th in zones west of UTC, so
  // both days are accepted.
  EXPECT_THAT(line, MatchesRegex(R"(.*"at":"2020-10-1[45]T[0-9:]{8}[^"]*",)" + std::string(kTime) +
                                 R"(,"message":"done"\})"
                                 "\n"));
}

TEST_F(LoggerTest, EmptyMessageAddsNoMessageMember) {
  log_.Warn().AddError(platform::Error("connection refused")).Emit("");
  ASSERT_EQ(sink_->Writes().size(), 1u);
  EXPECT_THAT(sink_->Writes()[0],
              MatchesRegex(Pattern(R"({"level":"warn","error":"connection refused",)")));
}

TEST_F(LoggerTest, AbsentErrorAddsNothing) {
  log_.Error().AddError(std::optional<platform::Error>()).Emit("x");
  ASSERT_EQ(sink_->Writes().size(), 1u);
  EXPECT_THAT(sink_->Writes()[0], MatchesRegex(Pattern(R"({"level":"error",)", R"(,"message":"x"})"
                                                                               "\n")));
}

TEST_F(LoggerTest, NoLevelEventHasOnlyTime) {
  // With neither level nor message, the time is the first member and must follow "{" without a
  // comma.
  log_.Log().Emit("");
  ASSERT_EQ(sink_->Writes().size(), 1u);
  EXPECT_THAT(sink_->Writes()[0], MatchesRegex(Pattern("{")));
}

TEST_F(LoggerTest, MessageIsEscaped) {
  log_.Info().Emit("q\" b\\ n\n t\t \x01 /<>& \xc3\x28");
  ASSERT_EQ(sink_->Writes().size(), 1u);
  EXPECT_TRUE(sink_->Writes()[0].ends_with(R"(,"message":"q\" b\\ n\n t\t \u0001 /<>& \ufffd("})"
                                           "\n"));
}

TEST_F(LoggerTest, MembersOffTheShortPlainPathKeepTheirBytesAndOrder) {
  // An escaped key, a value past the line's initial room, a long value escaped in slices, each
  // followed by a short plain member.
  const std::string wide(3000, 'w');
  // The tab at the very end is the only character here that needs escaping, after 5000 plain ones.
  const std::string slices = std::string(5000, 's') + "\t";
  log_.Info()
      .AddString("k\"ey", "v")
      .AddInt("n", 1)
      .AddString("wide", wide)
      .AddInt("m", 2)
      .AddString("long", slices)
      .AddInt("o", 3)
      .Emit("");
  ASSERT_EQ(sink_->Writes().size(), 1u);
  const std::string line = sink_->Writes()[0];
  const std::string members = R"({"level":"info","k\"ey":"v","n":1,"wide":")" + wide +
                              R"(","m":2,"long":")" + std::string(5000, 's') + R"(\t","o":3,)";
  EXPECT_TRUE(line.starts_with(members)) << line;
  // The expectation above does not stop the test, so the offset is capped at the line's length;
  // substr would throw past it.
  EXPECT_THAT(line.substr(std::min(members.size(), line.size())), MatchesRegex(Pattern("")));
}

TEST(LevelFilterTest, DebugFlagSetsTheGlobalMinimum) {
  struct Case {
    bool isDebug;
    bool debugWritten;
  };
  for (Case c : {Case{true, true}, Case{false, false}}) {
    auto sink = std::make_shared<platform::io::MemorySink>();
    Logger log = New(c.isDebug, sink);
    // Trace (-1) is below both minimums tried here, debug (0) and info (1), so it is expected in
    // neither case.
    log.WithLevel(LogLevel::kTrace).Emit("trace");
    log.Debug().Emit("debug");
    log.Print("print", 1);
    log.Printf("printf %d", 2);
    log.Info().Emit("info");
    std::vector<std::string> messages;
    for (const auto& line : sink->Writes()) {
      // Keeps only the tail from the message on, which leaves out the level and the changing time.
      messages.push_back(line.substr(line.find("\"message\":")));
    }
    std::vector<std::string> expected;
    if (c.debugWritten) {
      expected = {R"("message":"debug"})"
                  "\n",
                  R"("message":"print1"})"
                  "\n",
                  R"("message":"printf 2"})"
                  "\n"};
    }
    expected.push_back(R"("message":"info"})"
                       "\n");
    EXPECT_EQ(messages, expected) << "isDebug " << c.isDebug;
  }
}

TEST(LevelFilterTest, NewChangesTheFilteringOfEarlierLoggers) {
  auto sink = std::make_shared<platform::io::MemorySink>();
  Logger first = New(true, sink);
  // This call lowers nothing in the first logger itself; it raises the global minimum to info (1),
  // and the first logger's debug events (0) now fail that comparison.
  Logger second = New(false, std::make_shared<DiscardSink>());
  first.Debug().Emit("dropped now");
  EXPECT_TRUE(sink->Writes().empty());
}

TEST_F(LoggerTest, WithLevelGivesTheLevelWithoutItsAction) {
  // Reaching the next statement already shows that the process was not ended.
  log_.WithLevel(LogLevel::kFatal).Emit("still here");
  // The values 8 and -2 lie just outside the accepted range of -1 to 7. The exception comes from
  // WithLevel, so Emit is not reached.
  EXPECT_THROW(log_.WithLevel(static_cast<LogLevel>(8)).Emit("never"), std::invalid_argument);
  EXPECT_THROW(log_.WithLevel(static_cast<LogLevel>(-2)), std::invalid_argument);
  EXPECT_FALSE(log_.WithLevel(LogLevel::kDisabled));
  ASSERT_EQ(sink_->Writes().size(), 1u);
  EXPECT_TRUE(sink_->Writes()[0].starts_with(R"({"level":"fatal",)"));
  try {
    (void)log_.WithLevel(static_cast<LogLevel>(8));
  } catch (const std::invalid_argument& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("8"));
  }
}

TEST_F(LoggerTest, PanicWritesThenThrowsTheMessage) {
  try {
    log_.Panic().Emit("boom");
    // Reached only if Emit returns normally.
    FAIL() << "no exception";
  } catch (const PanicError& e) {
    EXPECT_STREQ(e.what(), "boom");
  }
  ASSERT_EQ(sink_->Writes().size(), 1u);
  EXPECT_TRUE(sink_->Writes()[0].starts_with(R"({"level":"panic",)"));
}

TEST(FatalDeathTest, WritesTheWholeLineThenExitsWithStatusOne) {
  // The statement runs in a child process whose standard error is matched against the pattern. The
  // sink writes to that same stream, and the anchors leave no place for the text printed after the
  // fatal event.
  EXPECT_EXIT(
      {
        Logger log = New(true, std::make_shared<FileSink>(STDERR_FILENO));
        log.Fatal().AddError(platform::Error("db down")).Emit("");
        std::fputs("after fatal\n", stderr);
      },
      ::testing::ExitedWithCode(1), R"(^\{"level":"fatal","error":"db down","time":"[^"]+"\}
$)");
}

TEST(FailingSinkTest, EachEventLeavesOneNoticeAndTheProcessGoesOn) {
  ::testing::internal::CaptureStderr();
  Logger log = New(true, std::make_shared<FailingSink>());
  log.Info().Emit("one");
  log.Warn().Emit("two");
  std::string err = ::testing::internal::GetCapturedStderr();
  // Exact equality also shows that the second event is still attempted after the first failure.
  EXPECT_EQ(err,
            "logger: could not write event: disk full\n"
            "logger: could not write event: disk full\n");
}

TEST(FailingSinkDeathTest, FatalStillExits) {
  // The exit must not depend on a successful write.
  EXPECT_EXIT(New(true, std::make_shared<FailingSink>()).Fatal().Emit("x"),
              ::testing::ExitedWithCode(1), "could not write event: disk full");
}

TEST_F(LoggerTest, CtxWithoutAttachedLoggerIsDisabled) {
  // An empty context does not fall back to log_, although the call is made on it.
  Logger fromCtx = log_.Ctx(Context{});
  EXPECT_FALSE(fromCtx.Info());
  EXPECT_FALSE(fromCtx.Log());
  EXPECT_FALSE(fromCtx.WithLevel(LogLevel::kPanic));
  auto other = std::make_shared<platform::io::MemorySink>();
  Logger attached = log_.Ctx(
      Context{std::make_shared<const StructuredLogger>(StructuredLogger(other, LogLevel::kTrace))});
  attached.Info().Emit("via ctx");
  // This core was built without New and has no timestamp hook, so the complete line can be
  // compared exactly.
  EXPECT_EQ(other->Writes(), std::vector<std::string>{R"({"level":"info","message":"via ctx"})"
                                                      "\n"});
  EXPECT_TRUE(sink_->Writes().empty());
}

TEST_F(LoggerTest, DerivedLoggersAreIndependentCopies) {
  auto other = std::make_shared<platform::io::MemorySink>();
  StructuredLogger redirected = log_.Output(other);
  redirected.Info().Emit("to other");
  // The temporary logger lives until the end of the full expression, so the sink borrowed by the
  // event outlasts Emit.
  log_.Output(nullptr).Info().Emit("discarded");
  EXPECT_FALSE(log_.Level(LogLevel::kError).Warn());
  EXPECT_TRUE(log_.Level(LogLevel::kError).Error());
  EXPECT_FALSE(log_.Level(LogLevel::kDisabled).Log());
  EXPECT_EQ(other->Writes().size(), 1u);
  EXPECT_TRUE(sink_->Writes().empty());
  // Raising the level on copies has left the original unfiltered. The event is destroyed without
  // Emit and so writes nothing.
  EXPECT_TRUE(log_.Warn());
}

TEST_F(LoggerTest, FixedFieldsFollowLevelAndPrecedeEventMembers) {
  StructuredLogger withFields = log_.With().AddString("app", "vantrel").AddInt("pid", 7).Build();
  withFields.Info().AddString("k", "v").Emit("");
  withFields.Log().Emit("");
  // Starts from the fields already fixed in withFields, so "error" is expected after "app" and
  // "pid".
  StructuredLogger more = withFields.With().AddError(platform::Error("e")).Build();
  more.Info().Emit("");
  auto lines = sink_->Writes();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0],
              MatchesRegex(Pattern(R"({"level":"info","app":"vantrel","pid":7,"k":"v",)")));
  EXPECT_THAT(lines[1], MatchesRegex(Pattern(R"({"app":"vantrel","pid":7,)")));
  EXPECT_THAT(lines[2],
              MatchesRegex(Pattern(R"({"level":"info","app":"vantrel","pid":7,"error":"e",)")));
}

// Records the levels it is asked about, which reveals the events that got past the level filters,
// and refuses only warnings.
class CountingSampler final : public LogSampler {
 public:
  bool Sample(LogLevel level) override {
    asked.push_back(level);
    return level != LogLevel::kWarn;
  }
  std::vector<LogLevel> asked;
};

// Puts both arguments it receives into one member, so a test can see what was passed: "info/m" for
// an info event with message "m".
class TagHook final : public LogHook {
 public:
  void Run(LogEvent& event, LogLevel level, std::string_view message) override {
    event.AddString("hooked", std::string(LevelString(level)) + "/" + std::string(message));
  }
};

TEST_F(LoggerTest, SamplerDecidesAfterLevelsAndHooksRunAfterTimestamp) {
  auto sampler = std::make_shared<CountingSampler>();
  StructuredLogger sampled = log_.Level(LogLevel::kInfo).Sample(sampler);
  EXPECT_FALSE(sampled.Debug());
  EXPECT_FALSE(sampled.Warn());
  EXPECT_TRUE(sampled.Log());
  // Debug (0) fails the logger's own minimum of info (1) and never reaches the sampler. Warn is
  // asked about and refused; the event without a level (6) is asked about and kept.
  EXPECT_EQ(sampler->asked, (std::vector<LogLevel>{LogLevel::kWarn, LogLevel::kNoLevel}));

  // New installed the timestamp hook first, so "hooked" must stand between the time and the
  // message.
  log_.Hook(std::make_shared<TagHook>()).Info().Emit("m");
  ASSERT_EQ(sink_->Writes().size(), 1u);
  EXPECT_THAT(sink_->Writes()[0],
              MatchesRegex(Pattern(R"({"level":"info",)", R"(,"hooked":"info/m","message":"m"})"
                                                          "\n")));
}

TEST_F(LoggerTest, NoneEventFormatsNothingAndEmitfFills) {
  // Trace is below the global debug minimum set by the fixture, so the chained calls below act on
  // a none event. The single write counted later belongs to the info event.
  LogEvent none = log_.WithLevel(LogLevel::kTrace);
  EXPECT_FALSE(none);
  none.AddString("a", "b").AddInt("c", 1).Emitf("%v", 1);
  log_.Info().Emitf("Starting server %v", "8080");
  ASSERT_EQ(sink_->Writes().size(), 1u);
  EXPECT_TRUE(sink_->Writes()[0].ends_with(R"(,"message":"Starting server 8080"})"
                                           "\n"));
}

}  // namespace
}  // namespace logger
