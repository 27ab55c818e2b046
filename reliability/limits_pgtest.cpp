// The real binary short of descriptors, threads or memory: at start-up that is a failed
// listen (the failure line, exit status 1), never an abort; while serving it costs the
// connections it hits, and the server serves again once memory is back.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/cpus/cpus.h"
#include "platform/http/test_support.h"
#include "reliability/served_binary.h"

namespace {

using namespace std::chrono_literals;
namespace testing_http = platform::http::testing;

class LimitsTest : public testing::Test {
 protected:
  void SetUp() override {
    if (reliability::kSanitized) GTEST_SKIP() << "the sanitizers' own memory breaks the limits";
    reliability::Database();
  }
};

TEST_F(LimitsTest, AStartShortOfAResourceIsAFailedListen) {
  if (platform::cpus::Usable() < 2) GTEST_SKIP() << "one I/O thread: none to start";
  struct Case {
    std::string name, limit;
  } cases[] = {
      {"32 descriptors", "ulimit -n 32"},
      // (Each thread's stack takes the stack limit of address space: a second thread's fails.)
      {"100 MB of address space, too little for the I/O threads' stacks",
       "ulimit -s 60000 && ulimit -v 100000"},
  };
  for (const Case& c : cases) {
    auto server = reliability::StartServerCommand(c.limit + " && exec \"$0\"");
    EXPECT_EQ(server->WaitExit(20s), 1) << c.name << "\n" << server->Stderr();
    EXPECT_TRUE(server->WaitForStdout("Starting server 8080", 0s)) << c.name;
    const std::string errors = server->Stderr();
    EXPECT_NE(errors.find("Server startup failed\n"), std::string::npos) << c.name << errors;
    EXPECT_EQ(errors.find("terminate"), std::string::npos) << c.name << errors;
  }
}

// The count of descriptors `pid` has open.
size_t Descriptors(pid_t pid) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    ++count;
  }
  return count;
}

// Sets the soft limit of `pid`'s address space; true when it took.
bool LimitAddressSpace(pid_t pid, rlim_t bytes) {
  rlimit limit{};
  if (::prlimit(pid, RLIMIT_AS, nullptr, &limit) != 0) return false;
  limit.rlim_cur = bytes;
  return ::prlimit(pid, RLIMIT_AS, &limit, nullptr) == 0;
}

TEST_F(LimitsTest, MemoryRunningOutWhileServingCostsConnectionsOnly) {
  constexpr int kConnections = 3000;
  ASSERT_GE(reliability::RaiseFileLimit(kConnections + 100), uint64_t{kConnections + 100});
  auto server = reliability::StartServing();
  const pid_t pid = server->Pid();
  const size_t idleDescriptors = Descriptors(pid);
  // A few megabytes beyond what the server has mapped: far less than the connections need.
  ASSERT_TRUE(LimitAddressSpace(pid, reliability::AddressSpaceBytes(pid) + (4 << 20)));

  std::vector<std::unique_ptr<testing_http::Client>> clients;
  // (A client that cannot connect throws: the server has died.)
  for (int i = 0; i < kConnections; ++i) {
    clients.push_back(std::make_unique<testing_http::Client>(reliability::kHttpPort));
    clients.back()->Send(reliability::kGetUsers);
  }
  // The server takes them while memory is short.
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(LimitAddressSpace(pid, RLIM_INFINITY));
  clients.clear();
  // Every connection, served or failed, is closed: none is left behind by a failure.
  size_t descriptors = 0;
  for (int i = 0; i < 50 && (descriptors = Descriptors(pid)) > idleDescriptors; ++i) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(descriptors, idleDescriptors);

  EXPECT_FALSE(server->WaitExit(0s).has_value()) << server->Stderr();
  const std::string errors = server->Stderr();
  EXPECT_NE(errors.find(": std::bad_alloc"), std::string::npos)
      << "memory never ran out\n"
      << errors;
  // Memory is back: every connection is served again.
  for (int i = 0; i < 20; ++i) {
    auto answers = testing_http::ParseResponses(
        testing_http::Exchange(reliability::kHttpPort, reliability::kGetUsers));
    ASSERT_EQ(answers.size(), 1u) << i;
    EXPECT_EQ(answers[0].status, 200);
  }
}

}  // namespace
