#include "platform/linelog/linelog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "platform/io/test_support.h"

namespace platform::linelog {
namespace {

using namespace std::chrono;

TEST(LineLoggerTest, PrefixDateTimeTextAndOneLineFeed) {
  // The zone belongs to the whole process, so it is set here and unset at the end. At UTC+05:30,
  // 20:01:02.9 on 5 January becomes 01:31:02 on the 6th, with the fraction dropped.
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  const auto at = system_clock::time_point(sys_days{2024y / 1 / 5} + 20h + 1min + 2s + 900ms);
  LineLogger crlf(std::make_shared<io::MemorySink>(), "\r\n");
  LineLogger plain(std::make_shared<io::MemorySink>(), "");
  EXPECT_EQ(crlf.Format("text", at), "\r\n2024/01/06 01:31:02 text\n");
  EXPECT_EQ(plain.Format("ends with lf\n", at), "2024/01/06 01:31:02 ends with lf\n");
  EXPECT_EQ(plain.Format("", at), "2024/01/06 01:31:02 \n");
  unsetenv("TZ");
  tzset();
}

TEST(LineLoggerTest, EachPrintIsOneWrite) {
  auto sink = std::make_shared<io::MemorySink>();
  LineLogger log(sink, "p ");
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 100; ++j) log.Print("multi\nline");
    });
  }
  for (auto& t : threads) t.join();
  // Four threads print 100 lines each; a line sent in two writes would raise the count.
  ASSERT_EQ(sink->Writes().size(), 400u);
  for (const auto& w : sink->Writes()) {
    EXPECT_TRUE(w.starts_with("p ") && w.ends_with(" multi\nline\n")) << w;
  }
}

TEST(LineLoggerTest, LineThatCannotBeWrittenIsLostWithANotice) {
  // No open file has descriptor -1, so the write fails with EBADF.
  LineLogger log(std::make_shared<io::FileSink>(-1), "");
  testing::internal::CaptureStderr();
  log.Print("text");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "linelog: could not write line: Bad file descriptor\n");
}

// The database diagnostics' logger on a file that fills up inside its second line: the line is
// lost with its notice, and once space has come back the next line is a line of its own.
TEST(LineLoggerTest, LineAfterALineCutShortStartsOnItsOwn) {
  io::testing::SizeLimitedFile file(0);
  LineLogger log(std::make_shared<io::FileSink>(file.Fd()), "\r\n");
  // Longer than the notice, which the limit holds back too while standard error is captured.
  const std::string first(100, 'f');
  const size_t lineSize = log.Format(first, system_clock::now()).size();
  file.SetLimit(lineSize + 5);
  log.Print(first);
  testing::internal::CaptureStderr();
  log.Print("second");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "linelog: could not write line: File too large\n");
  file.SetLimit(1 << 20);
  log.Print("third");

  const std::string content = file.Content();
  ASSERT_GT(content.size(), lineSize + 6) << content;
  EXPECT_THAT(content.substr(0, lineSize), testing::EndsWith(" " + first + "\n"));
  // The cut line (its prefix and three digits of the year), then its line feed.
  EXPECT_EQ(content.substr(lineSize, 6),
            log.Format("second", system_clock::now()).substr(0, 5) + "\n");
  EXPECT_EQ(content.substr(lineSize + 6).size(), log.Format("third", system_clock::now()).size());
  EXPECT_THAT(content.substr(lineSize + 6),
              testing::AllOf(testing::StartsWith("\r\n"), testing::EndsWith(" third\n")));
}

}  // namespace
}  // namespace platform::linelog
