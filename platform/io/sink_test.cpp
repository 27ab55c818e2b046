#include "platform/io/sink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "platform/io/test_support.h"

namespace platform::io {
namespace {

struct InterleaveCase {
  std::string name;
  size_t lineSize;
  bool nonBlocking;  // the pipe fills up, so writes meet EAGAIN
};

// Four threads write lines of one letter each through one sink into a pipe; every line that
// comes out must be one letter from start to end.
TEST(FileSinkTest, ConcurrentLinesNeverInterleave) {
  // 100 bytes is below the 512 that POSIX guarantees for PIPE_BUF, so those calls share the lock;
  // 100000 is above the 4096 of Linux, so those calls hold it alone.
  const InterleaveCase cases[] = {
      {"short lines written side by side", 100, false},
      {"long lines written alone", 100000, false},
      {"short lines on a full non-blocking pipe", 100, true},
      {"long lines on a full non-blocking pipe", 100000, true},
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    if (c.nonBlocking) {
      ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    }
    std::string received;
    // Must drain the pipe while the writers run: they wait once it is full, and joining them
    // without a reader would hang.
    std::thread reader([&] {
      char buf[4096];
      ssize_t n;
      while ((n = read(fds[0], buf, sizeof buf)) > 0) received.append(buf, n);
    });
    {
      FileSink sink(fds[1]);
      std::vector<std::thread> writers;
      for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
          std::string line(c.lineSize - 1, static_cast<char>('a' + t));
          line += '\n';
          for (int i = 0; i < 200; ++i) ASSERT_TRUE(sink.Write(line).has_value());
        });
      }
      for (auto& w : writers) w.join();
    }
    // The sink does not close its descriptor, so the test does; only then does read return 0 and
    // the reader thread end.
    close(fds[1]);
    reader.join();
    close(fds[0]);
    size_t lines = 0;
    for (size_t start = 0; start < received.size(); ++lines) {
      size_t end = received.find('\n', start);
      ASSERT_NE(end, std::string::npos) << c.name;
      std::string_view line(received.data() + start, end - start);
      ASSERT_EQ(line.size(), c.lineSize - 1) << c.name;
      ASSERT_EQ(line.find_first_not_of(line[0]), std::string_view::npos) << c.name;
      start = end + 1;
    }
    // 4 threads times 200 lines each.
    EXPECT_EQ(lines, 800u) << c.name;
  }
}

// Room enough for everything a test writes once space has come back.
constexpr size_t kRoom = 1 << 20;

// The lines of `text`, each without its line feed; text after the last one is left out.
std::vector<std::string_view> LinesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t end; (end = text.find('\n')) != std::string_view::npos; text.remove_prefix(end + 1)) {
    lines.push_back(text.substr(0, end));
  }
  return lines;
}

// Writes into a file that fills up (the size it may reach moves from phase to phase): a line
// cut short is followed by a line feed, so the fragment is the only damage.
TEST(FileSinkTest, LineCutShortIsTheOnlyDamage) {
  struct Phase {
    size_t limit;                    // the size the file may reach
    std::vector<std::string> calls;  // written in this order
  };
  struct Case {
    std::string name;
    std::vector<Phase> phases;
    std::string want;  // the file at the end
    size_t failed;     // the calls that returned an error
  };
  const std::string a = "{\"a\":1}\n", b = "{\"b\":2}\n", c = "{\"c\":3}\n", d = "{\"d\":4}\n";
  const std::string longLine = std::string(PIPE_BUF, 'x') + "\n";
  const Case cases[] = {
      {"a line cut inside, the next refused whole, then space returns",
       {{12, {a, b, c}}, {kRoom, {d, a}}},
       a + "{\"b\"" + "\n" + d + a,
       2},
      {"a line refused whole leaves nothing to mend", {{8, {a, b}}, {kRoom, {c}}}, a + c, 1},
      {"a call cut just after one of its line feeds",
       {{12, {a, "one\ntwo\n"}}, {kRoom, {c}}},
       a + "one\n" + c,
       1},
      {"the line after a cut line is cut too",
       {{12, {a, b}}, {15, {c}}, {kRoom, {d}}},
       a + "{\"b\"" + "\n{\"" + "\n" + d,
       2},
      {"only the line feed before the next line gets out",
       {{12, {a, b}}, {13, {c}}, {kRoom, {d}}},
       a + "{\"b\"" + "\n" + d,
       2},
      {"a long call cut",
       {{8 + 10, {a, longLine}}, {kRoom, {c}}},
       a + std::string(10, 'x') + "\n" + c,
       1},
  };
  for (const auto& c : cases) {
    testing::SizeLimitedFile file(0);
    FileSink sink(file.Fd());
    // Checked once the last phase has given room back: the limit holds for test output too.
    std::vector<std::string> errors;
    for (const auto& phase : c.phases) {
      file.SetLimit(phase.limit);
      for (const auto& call : phase.calls) {
        if (auto written = sink.Write(call); !written) errors.push_back(written.error().Text());
      }
    }
    EXPECT_EQ(file.Content(), c.want) << c.name;
    EXPECT_EQ(errors, std::vector<std::string>(c.failed, "File too large")) << c.name;
  }
}

// Four threads write lines through one sink into a file that fills at a point inside a line,
// then, once space has come back, write on: the cut line is the only line that is not whole,
// and every write that succeeded gave a whole line of its own.
TEST(FileSinkTest, ConcurrentLinesAroundACutStayWhole) {
  constexpr size_t kLineSize = 100;
  constexpr size_t kLinesBeforeCut = 50;
  testing::SizeLimitedFile file(kLinesBeforeCut * kLineSize + 37);
  FileSink sink(file.Fd());
  std::atomic<size_t> succeeded = 0;
  auto writeLines = [&] {
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([&, t] {
        std::string line(kLineSize - 1, static_cast<char>('a' + t));
        line += '\n';
        for (int i = 0; i < 100; ++i) {
          if (sink.Write(line)) ++succeeded;
        }
      });
    }
    for (auto& w : writers) w.join();
  };
  writeLines();
  file.SetLimit(kRoom);
  writeLines();

  const std::string content = file.Content();
  size_t whole = 0;
  std::vector<std::string_view> broken;
  for (std::string_view line : LinesOf(content)) {
    if (line.size() == kLineSize - 1 && line.find_first_not_of(line[0]) == std::string_view::npos) {
      ++whole;
    } else {
      broken.push_back(line);
    }
  }
  ASSERT_EQ(broken.size(), 1u) << ::testing::PrintToString(broken);
  EXPECT_EQ(broken[0].size(), 37u);
  EXPECT_EQ(succeeded, kLinesBeforeCut + 400);
  EXPECT_EQ(whole, succeeded);
}

TEST(FileSinkTest, WriteErrorIsReturned) {
  FileSink sink(-1);
  auto written = sink.Write("line\n");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().Text(), "Bad file descriptor");
}

}  // namespace
}  // namespace platform::io
