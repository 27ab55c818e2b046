/*
 * Checks the CPU quota lookup and the usable CPU count against small made-up cgroup trees instead
 * of the live system. A test builds a temporary folder, writes a membership list, a mount table
 * and quota files into it, then passes the folder's paths to the code under test. The quota tests
 * are tables of inputs with expected results. The last test also needs real CPUs, since it narrows
 * the affinity mask of a short-lived thread and combines that with a faked quota.
 */
#include "platform/cpus/cpus.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::cpus::CgroupFiles;

// A fake system in a fresh temporary folder: the membership list, the mount table (where "@"
// stands for the folder) and the cgroup files below the folder.
class FakeSystem {
 public:
  FakeSystem() {
    // mkdtemp overwrites the X's in place, so the pattern is a mutable string, and afterwards it
    // holds the name of the folder created.
    std::string pattern = (fs::temp_directory_path() / "cpus_test.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
  }
  ~FakeSystem() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor,
    // which would end the test program.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // A copy would remove the same folder a second time, possibly while the other object still uses
  // it.
  FakeSystem(const FakeSystem&) = delete;
  FakeSystem& operator=(const FakeSystem&) = delete;

  void Write(const fs::path& relative, std::string content) const {
    // Each search starts again from the front, so the loop ends only if the folder's own path
    // holds no "@".
    for (size_t at; (at = content.find('@')) != std::string::npos;) {
      content.replace(at, 1, dir_.string());
    }
    fs::create_directories((dir_ / relative).parent_path());
    // The temporary stream is closed at the end of the statement, so the content is on file before
    // the code under test reads it.
    std::ofstream(dir_ / relative) << content;
  }

  // The paths are returned whether or not anything was written there; a case gets a missing file
  // by not calling Write for it.
  CgroupFiles Files() const {
    return {
        .membership = dir_ / "cgroup", .mounts = dir_ / "mountinfo", .usualRoot = dir_ / "usual"};
  }

 private:
  fs::path dir_;
};

constexpr const char* kV2 = "0::/app\n";
// The root "/" makes the whole cgroup path count below the mount point: "/app" is looked up at
// v2/app.
constexpr const char* kV2Mount =
    "30 23 0:26 / @/v2 rw,nosuid,nodev shared:4 - cgroup2 cgroup2 rw\n";
// A v1 host as systemd lays it out: cpu shares a hierarchy with cpuacct, next to cpuset.
constexpr const char* kV1 =
    "5:cpuset:/elsewhere\n4:cpu,cpuacct:/app\n1:name=systemd:/app\n0::/app\n";
// The cpuset line must be passed over, because options are compared as whole names and "cpuset" is
// not "cpu".
constexpr const char* kV1Mounts =
    "30 23 0:26 / @/v2 rw shared:4 - cgroup2 cgroup2 rw\n"
    "37 36 0:33 / @/cpuset rw,relatime shared:12 - cgroup cgroup rw,cpuset\n"
    "38 36 0:34 / @/cpu rw,relatime shared:13 - cgroup cgroup rw,cpu,cpuacct\n";

struct Case {
  const char* name;
  const char* membership;  // nullptr: the file is missing
  const char* mounts;      // nullptr: the file is missing
  std::vector<std::pair<const char*, const char*>> files;
  std::optional<uint64_t> cpus;
};

// Some cases plant quotas that must not be read. In "v1 quota over period" the v2 and cpuset files
// each say 1 CPU, so only the cpu hierarchy gives 3. Rounding up shows in 150000 / 100000: 1 with
// a remainder, hence 2. Where the mount's root is the process's own cgroup, no path is left below
// it and the mount point's files alone count.
TEST(QuotaCpus, ReadsTheSmallestQuotaOnThePath) {
  const Case cases[] = {
      {"v2 quota of two CPUs", kV2, kV2Mount, {{"v2/app/cpu.max", "200000 100000\n"}}, 2},
      {"v2 quota rounded up", kV2, kV2Mount, {{"v2/app/cpu.max", "150000 100000\n"}}, 2},
      {"v2 quota under one CPU", kV2, kV2Mount, {{"v2/app/cpu.max", "1000 100000\n"}}, 1},
      {"v2 without a limit", kV2, kV2Mount, {{"v2/app/cpu.max", "max 100000\n"}}, std::nullopt},
      {"v2 limit above, looser one below",
       "0::/kubepods/pod/app\n",
       kV2Mount,
       {{"v2/kubepods/pod/cpu.max", "100000 100000\n"},
        {"v2/kubepods/pod/app/cpu.max", "400000 100000\n"}},
       1},
      {"v2 limit below, looser one above",
       "0::/kubepods/pod/app\n",
       kV2Mount,
       {{"v2/kubepods/cpu.max", "800000 100000\n"},
        {"v2/kubepods/pod/cpu.max", "max 100000\n"},
        {"v2/kubepods/pod/app/cpu.max", "300000 100000\n"}},
       3},
      {"v1 quota over period",
       kV1,
       kV1Mounts,
       {{"cpu/app/cpu.cfs_quota_us", "300000\n"},
        {"cpu/app/cpu.cfs_period_us", "100000\n"},
        {"v2/app/cpu.max", "100000 100000\n"},
        {"cpuset/elsewhere/cpu.cfs_quota_us", "100000\n"},
        {"cpuset/elsewhere/cpu.cfs_period_us", "100000\n"}},
       3},
      {"v1 without a limit",
       kV1,
       kV1Mounts,
       {{"cpu/app/cpu.cfs_quota_us", "-1\n"}, {"cpu/app/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"v1 nested, tighter above",
       "4:cpu,cpuacct:/docker/c1\n",
       kV1Mounts,
       {{"cpu/docker/cpu.cfs_quota_us", "50000\n"},
        {"cpu/docker/cpu.cfs_period_us", "100000\n"},
        {"cpu/docker/c1/cpu.cfs_quota_us", "-1\n"},
        {"cpu/docker/c1/cpu.cfs_period_us", "100000\n"}},
       1},
      {"mount shows the process's own cgroup as its root",
       "4:cpu,cpuacct:/docker/c1\n",
       "38 36 0:34 /docker/c1 @/cpu ro,nosuid - cgroup cgroup rw,cpu,cpuacct\n",
       {{"cpu/cpu.cfs_quota_us", "200000\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
       2},
      {"mount point with a space",
       kV2,
       "30 23 0:26 / @/c\\040g rw - cgroup2 cgroup2 rw\n",
       {{"c g/app/cpu.max", "200000 100000\n"}},
       2},
      {"usual layout without a mount table, v2",
       kV2,
       nullptr,
       {{"usual/app/cpu.max", "200000 100000\n"}},
       2},
      {"usual layout without a mount table, v1",
       kV1,
       nullptr,
       {{"usual/cpu/app/cpu.cfs_quota_us", "200000\n"},
        {"usual/cpu/app/cpu.cfs_period_us", "100000\n"}},
       2},
      {"no mount shows the cgroup",
       kV2,
       "30 23 0:26 /other @/v2 rw - cgroup2 cgroup2 rw\n",
       {{"v2/app/cpu.max", "200000 100000\n"}, {"v2/cpu.max", "200000 100000\n"}},
       std::nullopt},
      {"hierarchy not mounted",
       kV1,
       kV2Mount,
       {{"v2/app/cpu.max", "200000 100000\n"}},
       std::nullopt},
      {"cgroup above the namespace's root",
       "0::/../sibling\n",
       kV2Mount,
       {{"sibling/cpu.max", "200000 100000\n"}, {"v2/cpu.max", "max 100000\n"}},
       std::nullopt},
      {"membership missing",
       nullptr,
       kV2Mount,
       {{"v2/app/cpu.max", "200000 100000\n"}},
       std::nullopt},
      {"quota file missing", kV2, kV2Mount, {}, std::nullopt},
      {"v1 period missing",
       kV1,
       kV1Mounts,
       {{"cpu/app/cpu.cfs_quota_us", "200000\n"}},
       std::nullopt},
      {"malformed level skipped, the others count",
       "0::/pod/app\n",
       kV2Mount,
       {{"v2/pod/cpu.max", "400000 100000\n"}, {"v2/pod/app/cpu.max", "200000\n"}},
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps files of an earlier one from supplying a quota.
    FakeSystem system;
    if (c.membership != nullptr) system.Write("cgroup", c.membership);
    if (c.mounts != nullptr) system.Write("mountinfo", c.mounts);
    for (const auto& [path, content] : c.files) system.Write(path, content);
    EXPECT_EQ(platform::cpus::QuotaCpus(system.Files()), c.cpus);
  }
}

// The contents fail at different checks: a doubled space yields three fields, "2e5" stops parsing
// at the "e", the long number overflows, and a zero period is refused before it could divide.
TEST(QuotaCpus, MalformedQuotaSetsNone) {
  const char* const contents[] = {
      "",
      "200000",
      "200000 100000 5",
      "abc 100000",
      "200000 0",
      "0 100000",
      "2e5 100000",
      "-200000 100000",
      "200000  100000",
      "200000 100000x",
      "99999999999999999999999 100000",
  };
  for (const char* content : contents) {
    SCOPED_TRACE(std::string("cpu.max: \"") + content + "\"");
    FakeSystem system;
    system.Write("cgroup", kV2);
    system.Write("mountinfo", kV2Mount);
    // No other cgroup on the path has a quota file, so a result could come only from this content.
    system.Write("v2/app/cpu.max", content);
    EXPECT_EQ(platform::cpus::QuotaCpus(system.Files()), std::nullopt);
  }
}

// The CPUs of this process's affinity mask, in order.
std::vector<int> maskCpus() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  std::vector<int> cpus;
  // On failure the list is empty, which makes the caller skip its cases.
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &mask)) cpus.push_back(cpu);
  }
  return cpus;
}

TEST(Usable, IsTheAffinityMaskCappedByTheQuota) {
  struct UsableCase {
    int maskSize;
    const char* cpuMax;  // nullptr: no quota
    unsigned usable;
  };
  const UsableCase cases[] = {
      {1, nullptr, 1},         {1, "400000 100000", 1}, {2, nullptr, 2},
      {2, "100000 100000", 1}, {2, "150000 100000", 2}, {2, "max 100000", 2},
  };
  const std::vector<int> available = maskCpus();
  for (const UsableCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.maskSize) + " CPUs, cpu.max " +
                 (c.cpuMax ? c.cpuMax : "missing"));
    // The cases that need more CPUs come last.
    if (available.size() < static_cast<size_t>(c.maskSize)) {
      // The skip returns from the whole test, not just this round, so the table must stay ordered
      // by mask size.
      GTEST_SKIP() << "the affinity mask holds " << available.size() << " CPUs";
    }
    FakeSystem system;
    system.Write("cgroup", kV2);
    system.Write("mountinfo", kV2Mount);
    if (c.cpuMax != nullptr) system.Write("v2/app/cpu.max", c.cpuMax);
    // The mask is the calling thread's: narrowed on a thread of its own.
    unsigned usable = 0;
    // The narrowed mask ends with this thread, leaving the test's own thread able to run the next
    // case; the join comes before `usable` is read.
    std::thread([&] {
      cpu_set_t mask;
      CPU_ZERO(&mask);
      // The CPUs come from the list of permitted ones, as numbers counted from 0 might lie outside
      // the process's mask.
      for (int i = 0; i < c.maskSize; ++i) CPU_SET(available[i], &mask);
      // If the mask cannot be set, `usable` stays 0, which matches no case because Usable returns
      // at least 1.
      if (sched_setaffinity(0, sizeof mask, &mask) == 0)
        usable = platform::cpus::Usable(system.Files());
    }).join();
    EXPECT_EQ(usable, c.usable);
  }
}

}  // namespace
