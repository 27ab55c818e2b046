/*
 * Drives the file sink through a real pipe from several threads, and through an invalid
 * descriptor, checking the received lines and the returned error.
 */
#include "platform/io/sink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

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

TEST(FileSinkTest, WriteErrorIsReturned) {
  FileSink sink(-1);
  auto written = sink.Write("line\n");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().Text(), "Bad file descriptor");
}

}  // namespace
}  // namespace platform::io
