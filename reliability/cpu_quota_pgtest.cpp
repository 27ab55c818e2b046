// The real binary in a cpu cgroup with a quota: it starts no more I/O threads than the quota
// lets run at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "platform/http/test_support.h"
#include "reliability/served_binary.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr unsigned kQuotaCpus = 2;
constexpr std::string_view kPeriodMicros = "100000";
constexpr std::string_view kQuotaMicros = "200000";

std::string readFile(const fs::path& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), {}};
}

// True when a v2 list of controllers ("cpuset cpu io") names the cpu controller.
bool listsCpu(const std::string& controllers) {
  std::istringstream names(controllers);
  for (std::string name; names >> name;) {
    if (name == "cpu") return true;
  }
  return false;
}

// Writes `text` to a cgroup file in one write, as the kernel wants; the error text on failure.
std::string writeFile(const fs::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return path.string() + ": " + std::strerror(errno);
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int error = errno;
  ::close(fd);
  return written ? "" : path.string() + ": " + std::strerror(error);
}

// A cgroup of its own below the root of the hierarchy that holds the cpu controller (v1 at
// /sys/fs/cgroup/cpu, else v2 at /sys/fs/cgroup), with a quota of kQuotaCpus. Removed by the
// destructor, once the processes in it have ended.
class QuotaCgroup {
 public:
  QuotaCgroup() {
    const std::string name = "vantrel-cpu-quota-" + std::to_string(::getpid());
    const fs::path v1 = "/sys/fs/cgroup/cpu";
    const fs::path v2 = "/sys/fs/cgroup";
    if (fs::exists(v1 / "cpu.cfs_quota_us")) {
      if (!make(v1 / name)) return;
      failure_ = writeFile(path_ / "cpu.cfs_period_us", kPeriodMicros);
      if (failure_.empty()) failure_ = writeFile(path_ / "cpu.cfs_quota_us", kQuotaMicros);
    } else if (listsCpu(readFile(v2 / "cgroup.controllers"))) {
      // The controller must be enabled for the root's children; it is left enabled, as other
      // cgroups may rely on it.
      if (!listsCpu(readFile(v2 / "cgroup.subtree_control"))) {
        failure_ = writeFile(v2 / "cgroup.subtree_control", "+cpu");
        if (!failure_.empty()) return;
      }
      if (!make(v2 / name)) return;
      failure_ = writeFile(path_ / "cpu.max",
                           std::string(kQuotaMicros) + " " + std::string(kPeriodMicros));
    } else {
      failure_ = "no cpu controller at /sys/fs/cgroup/cpu (v1) or /sys/fs/cgroup (v2)";
    }
  }
  ~QuotaCgroup() {
    if (path_.empty()) return;
    // A process that has just been reaped may leave the cgroup a moment later.
    for (int attempt = 0; attempt < 50 && ::rmdir(path_.c_str()) != 0 && errno == EBUSY;
         ++attempt) {
      std::this_thread::sleep_for(100ms);
    }
  }
  QuotaCgroup(const QuotaCgroup&) = delete;
  QuotaCgroup& operator=(const QuotaCgroup&) = delete;

  const fs::path& Path() const { return path_; }
  // Empty once the cgroup holds its quota; else why it could not be made.
  const std::string& Failure() const { return failure_; }

 private:
  bool make(const fs::path& path) {
    if (::mkdir(path.c_str(), 0755) != 0) {
      failure_ = path.string() + ": " + std::strerror(errno);
      return false;
    }
    path_ = path;
    return true;
  }

  fs::path path_;
  std::string failure_;
};

// The threads of the process at `proc` (its /proc folder) that wait in epoll. At rest these are
// its I/O threads and no other: the main thread runs the first of them, libpq starts none, the
// password-hashing pool (started on its first hash) waits on a condition, and a sanitizer's own
// thread sleeps.
long epollWaiters(const std::string& proc) {
  constexpr long kEpollWaits[] = {
#ifdef SYS_epoll_wait
      SYS_epoll_wait,
#endif
#ifdef SYS_epoll_pwait2
      SYS_epoll_pwait2,
#endif
      SYS_epoll_pwait};
  long waiters = 0;
  for (const auto& task : fs::directory_iterator(proc + "/task")) {
    // "NUMBER ARGUMENTS..." while blocked in a system call, "running" otherwise.
    std::istringstream syscall(readFile(task.path() / "syscall"));
    long number = -1;
    syscall >> number;
    waiters += std::ranges::count(kEpollWaits, number);
  }
  return waiters;
}

unsigned affinityCpus() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  return sched_getaffinity(0, sizeof mask, &mask) == 0 ? CPU_COUNT(&mask) : 0;
}

TEST(CpuQuota, IoThreadsFollowTheQuota) {
  const QuotaCgroup cgroup;
  if (!cgroup.Failure().empty()) GTEST_SKIP() << "no cpu cgroup can be made: " << cgroup.Failure();
  reliability::Database();
  // The shell joins the cgroup and execs the binary, whose threads all start there.
  auto server = reliability::StartServerCommand("echo $$ > '" + cgroup.Path().string() +
                                                "/cgroup.procs' && exec \"$0\"");
  ASSERT_TRUE(testsupport::WaitForPort(reliability::kHttpPort, 20s))
      << server->Stdout() << server->Stderr();
  const std::string proc = "/proc/" + std::to_string(server->Pid());
  ASSERT_NE(readFile(proc + "/cgroup").find(":/" + cgroup.Path().filename().string() + "\n"),
            std::string::npos)
      << readFile(proc + "/cgroup");
  // The accept loop runs once every I/O thread has been started: an answer means they all run.
  EXPECT_TRUE(platform::http::testing::Exchange(reliability::kHttpPort, reliability::kGetUsers)
                  .starts_with("HTTP/1.1 200 OK\r\n"));
  const long expected = std::min(affinityCpus(), kQuotaCpus);
  // A thread that has just sent its answer reaches epoll again a moment later.
  long waiters = epollWaiters(proc);
  for (int look = 0; look < 50 && waiters != expected; ++look) {
    std::this_thread::sleep_for(20ms);
    waiters = epollWaiters(proc);
  }
  EXPECT_EQ(waiters, expected) << "threads waiting in epoll; the affinity mask holds "
                               << affinityCpus() << " CPUs";
  server->Signal(SIGTERM);
  server->WaitExit(10s);
}

}  // namespace
