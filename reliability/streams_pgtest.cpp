// The real binary with standard streams that fail or are closed from the start: it never ends
// because of them, and no byte meant for them reaches a client.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/test_support.h"
#include "reliability/served_binary.h"

namespace {

using namespace std::chrono_literals;
namespace testing_http = platform::http::testing;
using reliability::CountOf;
using reliability::ReadFile;

constexpr int kConnections = 8;
constexpr int kRequestsEach = 25;

// `kConnections` keep-alive connections at once, each with `kRequestsEach` requests sent
// together; the number of exact "{}" answers they got.
int AnsweredUnderLoad() {
  std::vector<int> answered(kConnections, 0);
  std::vector<std::thread> clients;
  for (int c = 0; c < kConnections; ++c) {
    clients.emplace_back([&answered, c] {
      testing_http::Client client(reliability::kHttpPort);
      std::string requests;
      for (int i = 0; i < kRequestsEach; ++i) requests += reliability::kGetUsers;
      client.Send(requests);
      client.CloseWrite();
      // Throws on bytes that are not whole answers: a stray log line would be caught here.
      for (const auto& response : testing_http::ParseResponses(client.ReadAll(10s))) {
        if (response.status == 200 && response.body == "{}") ++answered[c];
      }
    });
  }
  for (auto& client : clients) client.join();
  int total = 0;
  for (int n : answered) total += n;
  return total;
}

class StreamsTest : public testing::Test {
 protected:
  void SetUp() override {
    reliability::Database();
    char pattern[] = "/tmp/vantrel-streams-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

TEST_F(StreamsTest, StandardOutputPipeWhoseReaderLeftLosesLinesOnly) {
  const std::string head = (dir_ / "head").string();
  const std::string done = (dir_ / "done").string();
  auto server =
      reliability::StartServerRedirected("> >(head -n 2 > " + head + "; : > " + done + ")");
  ASSERT_TRUE(testsupport::WaitForPort(reliability::kHttpPort, 20s)) << server->Stderr();
  for (int i = 0; i < 100 && !std::filesystem::exists(done); ++i)
    std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(std::filesystem::exists(done)) << "the reader did not leave";
  EXPECT_EQ(ReadFile(head).substr(0, 6), "hello\n");

  EXPECT_EQ(AnsweredUnderLoad(), kConnections * kRequestsEach);
  // One notice for each request-log line that was lost, and nothing else.
  constexpr std::string_view kNotice = "logger: could not write event: Broken pipe\n";
  const size_t expected = kConnections * kRequestsEach;
  for (int i = 0; i < 50 && CountOf(server->Stderr(), kNotice) < expected; ++i) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(CountOf(server->Stderr(), kNotice), expected);
  EXPECT_EQ(server->Stderr().size(), expected * kNotice.size()) << server->Stderr();

  EXPECT_EQ(server->WaitExit(0ms), std::nullopt) << "the server ended";
  bool ok = false;
  EXPECT_GT(reliability::ParseUsersAnswer(
                testing_http::Exchange(reliability::kHttpPort, reliability::kGetUsers), ok),
            0u);
  EXPECT_TRUE(ok);
}

TEST_F(StreamsTest, ClosedStandardStreamsReachNoConnection) {
  for (std::string_view closed : {">&-", ">&- 2>&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(closed);
    auto server = reliability::StartServerRedirected(closed);
    ASSERT_TRUE(testsupport::WaitForPort(reliability::kHttpPort, 20s));
    EXPECT_EQ(AnsweredUnderLoad(), kConnections * kRequestsEach);
    EXPECT_EQ(server->WaitExit(0ms), std::nullopt) << "the server ended";
  }
}

}  // namespace
