/*
 * Checks the exact diagnostic texts, then which of them an operation writes when it ends. The
 * operation tests run on a clock that moves only when a test advances it, so durations are exact
 * and nothing sleeps. A memory sink collects the lines, and the number of writes shows whether a
 * diagnostic was written once, or not at all.
 */
#include "platform/orm/diagnostics.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/orm/orm.h"

namespace platform::orm {
namespace {

using namespace std::chrono;

// The line logger adds the prefix and date; these are the texts it is given.
TEST(DiagnosticTextTest, SegmentsAndColours) {
  const std::source_location here = std::source_location::current();
  // Built from the same location object, so the expected text does not depend on where the file
  // lies or on its line numbers.
  const std::string location = std::string(here.file_name()) + ":" + std::to_string(here.line());
  EXPECT_EQ(OpenErrorText(here, Error("failed to connect to `x`: dial error (refused)")),
            "\x1b[35m" + location +
                "\n\x1b[0m\x1b[31m[error] \x1b[0mfailed to initialize database, got error "
                "failed to connect to `x`: dial error (refused)");
  EXPECT_EQ(
      FailedOperationText(here, Error("ERROR: boom (SQLSTATE 42P01)"), 1234567ns, 0, "INSERT 'a'"),
      "\x1b[31;1m" + location +
          " \x1b[35;1mERROR: boom (SQLSTATE 42P01)\n\x1b[0m\x1b[33m[1.235ms] "
          "\x1b[34m[rows:0]\x1b[0m INSERT 'a'");
  // One nanosecond past 100 ms disappears in the rounding to three decimals.
  EXPECT_EQ(SlowOperationText(here, 100000001ns, 1, "SELECT 1"),
            "\x1b[32m" + location +
                "\n\x1b[0m\x1b[31;1m[100.000ms] \x1b[33m[rows:1]\x1b[35m SELECT 1\x1b[0m");
}

class OperationTest : public testing::Test {
 protected:
  // Gives the handle a logger over the memory sink and a clock that reads now_. The members are
  // initialised in declaration order, so the sink exists before the logger takes it, and now_
  // before the handle that holds the clock.
  OperationTest()
      : lines_(std::make_shared<io::MemorySink>()),
        db_(pq::Config::Parse("host=localhost").value(),
            Options{.diagnostics = std::make_shared<linelog::LineLogger>(lines_, "\r\n"),
                    .slowThreshold = kSlowThreshold,
                    .clock = [this] { return now_; }}) {}

  // One argument has a quote and the other belongs to the password column, so the written SQL
  // shows both escaping and redaction.
  Statement Insert() {
    return {.sql = "INSERT INTO t (name, password) VALUES ($1, $2)",
            .args = {Arg::Text("name", "O'Hara"), Arg::Text("password", "hash")}};
  }

  std::shared_ptr<io::MemorySink> lines_;
  steady_clock::time_point now_{};
  DB db_;
};

TEST_F(OperationTest, SlowOnlyPastTheThreshold) {
  for (auto [elapsed, writes] :
       {std::pair{99ms + 999us, 0u}, {100ms + 0us, 0u}, {100ms + 1us, 1u}}) {
    // Clears what an earlier round wrote, so that each count is for one duration. The last round's
    // line is left for the checks after the loop.
    lines_->Take();
    Operation operation(db_, Insert(), std::source_location::current());
    // The clock moves between the start and End, so the operation lasts exactly this long.
    now_ += elapsed;
    operation.AddRows(1);
    EXPECT_TRUE(operation.End().has_value());
    ASSERT_EQ(lines_->Writes().size(), writes) << elapsed.count();
  }
  EXPECT_NE(lines_->Writes()[0].find("[100.001ms] \x1b[33m[rows:1]\x1b[35m INSERT INTO t (name, "
                                     "password) VALUES ('O\\'Hara', '<redacted>')\x1b[0m\n"),
            std::string::npos)
      << lines_->Writes()[0];
  EXPECT_TRUE(lines_->Writes()[0].starts_with("\r\n")) << lines_->Writes()[0];
}

TEST_F(OperationTest, FailedWritesOneDiagnosticWithTheJoinedErrors) {
  {
    Operation operation(db_, Insert(), std::source_location::current());
    // Far past the slow threshold, to show that the error still decides which diagnostic is
    // written.
    now_ += 5s;
    operation.AddError(Error("insert failed"));
    operation.AddError(Error("rollback failed"));
    std::expected<void, Error> first = operation.End();
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().Text(), "insert failed; rollback failed");
    // A second End reports the failure again; the count below shows that it writes nothing more.
    EXPECT_FALSE(operation.End().has_value());
  }
  // Counted after the operation has been destroyed, so a further write from its destructor would
  // be caught too.
  ASSERT_EQ(lines_->Writes().size(), 1u);
  EXPECT_NE(lines_->Writes()[0].find("insert failed; rollback failed\n\x1b[0m\x1b[33m[5000.000ms] "
                                     "\x1b[34m[rows:0]\x1b[0m INSERT"),
            std::string::npos)
      << lines_->Writes()[0];
}

TEST_F(OperationTest, AnOperationLeftUnendedStillWritesItsDiagnostic) {
  {
    Operation operation(db_, Insert(), std::source_location::current());
    // End is not called, so leaving the scope is what has to write the diagnostic.
    operation.AddError(Error("lost"));
  }
  EXPECT_EQ(lines_->Writes().size(), 1u);
}

}  // namespace
}  // namespace platform::orm
