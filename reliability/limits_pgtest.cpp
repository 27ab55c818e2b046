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

// The count of descriptors `pid` has open.
size_t Descriptors(pid_t pid) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    ++count;
  }
  return count;
}

TEST_F(LimitsTest, AStartShortOfAResourceIsAFailedListen) {
  if (platform::cpus::Usable() < 2) GTEST_SKIP() << "one I/O thread: none to start";
  // What a serving server holds, its I/O threads' (a reactor and a timer each, and a stack)
  // included; the limits below leave the start less than that, whatever the core count.
  size_t descriptors = 0;
  uint64_t addressSpace = 0;
  {
    auto serving = reliability::StartServing();
    descriptors = Descriptors(serving->Pid());
    addressSpace = reliability::AddressSpaceBytes(serving->Pid());
  }
  struct Case {
    std::string name, limit;
  } cases[] = {
      {"two descriptors fewer than serving takes", "ulimit -n " + std::to_string(descriptors - 2)},
      // (Each thread's stack takes the stack limit of address space.)
      {"address space 100 MB beyond serving's, too little for a 1 GB thread stack",
       "ulimit -s 1048576 && ulimit -v " + std::to_string(addressSpace / 1024 + 102400)},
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
  // A server that has served: each I/O thread has answered and logged, while memory was there.
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(testing_http::ParseResponses(
                  testing_http::Exchange(reliability::kHttpPort, reliability::kGetUsers))
                  .size(),
              1u);
  }
  const size_t idleDescriptors = Descriptors(pid);
  // A megabyte beyond what the server has mapped: far less than the connections need.
  ASSERT_TRUE(LimitAddressSpace(pid, reliability::AddressSpaceBytes(pid) + (1 << 20)));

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
  EXPECT_NE(errors.find(": std::bad_alloc"), std::string::npos) << "memory never ran out\n"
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
