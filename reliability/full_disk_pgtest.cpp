// The real binary with standard output a file on a small file system that fills up: the log
// line cut short there is the only damage, every lost line has its one notice, and once space
// has come back every line is whole JSON.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/http/test_support.h"
#include "reliability/served_binary.h"

namespace {

using namespace std::chrono_literals;
namespace testing_http = platform::http::testing;
using reliability::CountOf;
using reliability::ReadFile;

constexpr std::string_view kNotice = "logger: could not write event: No space left on device\n";

// The request-log lines of `output` that are whole JSON objects.
size_t WholeRequestLines(std::string_view output) {
  size_t count = 0;
  for (std::string_view line : reliability::CompleteLines(output)) {
    if (reliability::IsJsonObject(line) && line.find(R"("url":"/api/users")") != line.npos) {
      ++count;
    }
  }
  return count;
}

// Sends `count` requests for GET /api/users on one connection; true when each got its answer.
bool Request(int count) {
  testing_http::Client client(reliability::kHttpPort);
  std::string requests;
  for (int i = 0; i < count; ++i) requests += reliability::kGetUsers;
  client.Send(requests);
  client.CloseWrite();
  int answered = 0;
  for (const auto& response : testing_http::ParseResponses(client.ReadAll(10s))) {
    if (response.status == 200 && response.body == "{}") ++answered;
  }
  return answered == count;
}

class FullDiskTest : public testing::Test {
 protected:
  void SetUp() override {
    // A file system of 1 MiB that only this process and its children see.
    if (::unshare(CLONE_NEWNS) != 0) {
      GTEST_SKIP() << "no private mount namespace (it needs CAP_SYS_ADMIN): "
                   << std::strerror(errno);
    }
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0)
        << std::strerror(errno);
    char pattern[] = "/tmp/vantrel-full-disk-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=1m") != 0) {
      GTEST_SKIP() << "no tmpfs can be mounted: " << std::strerror(errno);
    }
    mounted_ = true;
    reliability::Database();
  }

  void TearDown() override {
    if (filler_ != -1) ::close(filler_);
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }

  // Takes every free page of the file system.
  void Fill() {
    filler_ = ::open((dir_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_NE(filler_, -1) << std::strerror(errno);
    const std::string chunk(::sysconf(_SC_PAGESIZE), 'f');
    while (::write(filler_, chunk.data(), chunk.size()) > 0) {
    }
    ASSERT_EQ(errno, ENOSPC);
  }

  // Gives one page back.
  void FreePage() {
    struct stat status {};
    ASSERT_EQ(::fstat(filler_, &status), 0);
    ASSERT_EQ(::ftruncate(filler_, status.st_size - ::sysconf(_SC_PAGESIZE)), 0);
  }

  // Gives all space back.
  void FreeAll() { ASSERT_EQ(::ftruncate(filler_, 0), 0); }

  std::string dir_;
  bool mounted_ = false;
  int filler_ = -1;
};

TEST_F(FullDiskTest, LineCutShortIsTheOnlyDamage) {
  const std::string out = dir_ + "/out";
  auto server = reliability::StartServerRedirected("> " + out);
  ASSERT_TRUE(testsupport::WaitForPort(reliability::kHttpPort, 20s)) << server->Stderr();
  int sent = 0;
  // Every request gives its line whole in the file, or a notice for it.
  auto settled = [&] {
    for (int i = 0; i < 100; ++i) {
      if (WholeRequestLines(ReadFile(out)) + CountOf(server->Stderr(), kNotice) >= size_t(sent)) {
        return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };

  // One request after another on a full file system, until a line is cut short. Where the
  // lines that fit end just at the end of the room, a page is given back to try again.
  ASSERT_NO_FATAL_FAILURE(Fill());
  for (int pages = 0; pages < 5 && ReadFile(out).ends_with('\n'); ++pages) {
    if (pages > 0) {
      ASSERT_NO_FATAL_FAILURE(FreePage());
    }
    const size_t notices = CountOf(server->Stderr(), kNotice);
    for (int i = 0; i < 100 && CountOf(server->Stderr(), kNotice) == notices; ++i) {
      ASSERT_TRUE(Request(1));
      ++sent;
      ASSERT_TRUE(settled()) << server->Stderr();
    }
  }
  ASSERT_FALSE(ReadFile(out).ends_with('\n')) << "no line was cut short";
  // Lines refused whole while the disk stays full.
  ASSERT_TRUE(Request(3));
  sent += 3;
  ASSERT_TRUE(settled());
  const std::string atFault = ReadFile(out);

  ASSERT_NO_FATAL_FAILURE(FreeAll());
  constexpr size_t kAfter = 20;
  ASSERT_TRUE(Request(kAfter));
  sent += kAfter;
  EXPECT_TRUE(settled()) << "lines neither written whole nor noticed";

  // Before the fault: the greeting and whole JSON lines, then the cut line.
  for (std::string_view line : reliability::CompleteLines(atFault)) {
    EXPECT_TRUE(line == "hello" || reliability::IsJsonObject(line)) << line;
  }
  const std::string_view fragment = std::string_view(atFault).substr(atFault.rfind('\n') + 1);
  // (The start of one request-log line: their values hold no braces.)
  EXPECT_TRUE(!fragment.empty() && fragment.rfind('{') == 0) << fragment;
  // After it: a line feed that ends it, then whole JSON lines only.
  const std::string output = ReadFile(out);
  ASSERT_TRUE(output.starts_with(atFault));
  const std::string_view after = std::string_view(output).substr(atFault.size());
  ASSERT_TRUE(after.starts_with('\n')) << after;
  ASSERT_TRUE(after.ends_with('\n')) << after;
  for (std::string_view line : reliability::CompleteLines(after.substr(1))) {
    EXPECT_TRUE(reliability::IsJsonObject(line)) << line;
  }
  EXPECT_EQ(WholeRequestLines(after), kAfter);
  // One notice for each line lost, the cut one among them, and nothing else.
  const std::string errors = server->Stderr();
  EXPECT_EQ(WholeRequestLines(output) + CountOf(errors, kNotice), size_t(sent));
  EXPECT_EQ(errors.size(), CountOf(errors, kNotice) * kNotice.size()) << errors;
  EXPECT_EQ(server->WaitExit(0ms), std::nullopt) << "the server ended";
}

}  // namespace
