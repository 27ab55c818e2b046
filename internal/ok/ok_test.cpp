/*
 * Runs Hello against a recording sink and against a sink that cannot be written to.
 */
#include "internal/ok/ok.h"

#include <gtest/gtest.h>

#include <vector>

namespace ok {
namespace {

class Writes final : public platform::io::Sink {
 public:
  std::expected<void, platform::Error> Write(std::string_view bytes) override {
    // One entry per call, so a greeting split over two writes would not match.
    writes.emplace_back(bytes);
    return {};
  }
  std::vector<std::string> writes;
};

TEST(HelloTest, OneWriteOfTheGreetingLine) {
  Writes out;
  Hello(out);
  EXPECT_EQ(out.writes, std::vector<std::string>{"hello\n"});
}

TEST(HelloTest, GreetingThatCannotBeWrittenIsLostWithANotice) {
  // No open file has descriptor -1, so the write fails.
  platform::io::FileSink closed(-1);
  testing::internal::CaptureStderr();
  Hello(closed);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ok: could not write the greeting: Bad file descriptor\n");
}

}  // namespace
}  // namespace ok
