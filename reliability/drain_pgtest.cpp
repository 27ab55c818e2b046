// The real binary's end on a termination request, as an ordinary process and as PID 1 of a PID
// namespace of its own (as in a container, where no default signal action applies): it drains,
// answering what it has begun, and exits 0; a second request ends it at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/test_support.h"
#include "reliability/served_binary.h"

namespace {

using namespace std::chrono_literals;
namespace testing_http = platform::http::testing;
using Client = testing_http::Client;

struct Mode {
  std::string name;
  // The bash command that starts the binary ("$0"), before its redirections.
  std::string command;
  bool pid1;
};

void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.name; }

const Mode kModes[] = {
    {"ordinary process", "exec \"$0\"", false},
    {"PID 1 of its namespace", "exec unshare --pid --fork --kill-child \"$0\"", true},
};

class DrainTest : public testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    reliability::Database();
    if (GetParam().pid1 && ::system("unshare --pid --fork true") != 0) {
      GTEST_SKIP() << "PID namespaces cannot be made here";
    }
  }

  // Starts the server with `redirections`; waits until it serves.
  void Start(const std::string& redirections = "") {
    process_ = reliability::StartServerCommand(GetParam().command + " " + redirections);
    ASSERT_TRUE(testsupport::WaitForPort(reliability::kHttpPort, 20s)) << process_->Stderr();
    pid_ = GetParam().pid1 ? childOf(process_->Pid()) : process_->Pid();
    ASSERT_GT(pid_, 0);
  }

  void Terminate() const { ASSERT_EQ(::kill(pid_, SIGTERM), 0); }

  std::unique_ptr<testsupport::Process> process_;
  pid_t pid_ = -1;

 private:
  // The one child of `parent` (unshare's, which is PID 1 of the new namespace).
  static pid_t childOf(pid_t parent) {
    std::string path =
        "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
    pid_t child = -1;
    std::ifstream(path) >> child;
    return child;
  }
};

TEST_P(DrainTest, EndsIdleConnectionsAnswersWhatHasBegunAndExitsZero) {
  Start();
  // An idle keep-alive connection, after its first answer.
  Client idle(reliability::kHttpPort);
  idle.Send(reliability::kGetUsers);
  std::string received;
  ASSERT_TRUE(idle.ReadUntil("{}", received));
  // A request whose head is still arriving when the request to end comes.
  Client begun(reliability::kHttpPort);
  begun.Send("GET /api/users HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\n");
  std::this_thread::sleep_for(200ms);

  Terminate();
  ASSERT_TRUE(process_->WaitForStderr("Shutting down", 5s)) << process_->Stderr();

  received.clear();
  EXPECT_EQ(idle.ReadToEnd(received), Client::End::kOrderly);
  EXPECT_EQ(received, "");
  EXPECT_FALSE(testsupport::PortAccepts(reliability::kHttpPort)) << "still accepting";

  begun.Send("\r\nbo");
  std::this_thread::sleep_for(200ms);
  begun.Send("dy");
  received.clear();
  EXPECT_EQ(begun.ReadToEnd(received), Client::End::kOrderly);
  auto answers = testing_http::ParseResponses(received);
  ASSERT_EQ(answers.size(), 1u) << received;
  EXPECT_EQ(answers[0].status, 200);
  EXPECT_EQ(answers[0].body, "{}");
  EXPECT_EQ(answers[0].Field("Connection"), "close");

  EXPECT_EQ(process_->WaitExit(1s), 0) << process_->Stderr();
  std::string errors = process_->Stderr();
  EXPECT_EQ(errors.find("Server startup failed"), std::string::npos) << errors;
  EXPECT_NE(errors.find("Shut down: every connection closed"), std::string::npos) << errors;
  // Standard output has no line of the drain: the greeting, the start line, two answers.
  EXPECT_EQ(reliability::CompleteLines(process_->Stdout()).size(), 4u) << process_->Stdout();
}

TEST_P(DrainTest, ASecondRequestEndsAServerBlockedOnItsOutput) {
  char pattern[] = "/tmp/vantrel-drain-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  const std::string fifo = (dir / "stdout").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reader that never reads: the pipe fills with log lines and every write then waits.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  Start("> " + fifo);

  // Enough answers on enough connections for their log lines to fill the pipe.
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 64; ++i) {
    clients.push_back(std::make_unique<Client>(reliability::kHttpPort));
    std::string requests;
    for (int r = 0; r < 50; ++r) requests += reliability::kGetUsers;
    clients.back()->Send(requests);
  }
  std::this_thread::sleep_for(500ms);

  Terminate();
  std::this_thread::sleep_for(200ms);
  Terminate();
  EXPECT_EQ(process_->WaitExit(2s), 128 + SIGTERM) << process_->Stderr();
  ::close(reader);
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Modes, DrainTest, testing::ValuesIn(kModes),
                         [](const auto& info) { return info.index == 0 ? "Ordinary" : "Pid1"; });

}  // namespace
