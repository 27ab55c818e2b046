#pragma once

// How many CPUs this process can keep busy: those of its affinity mask, no more than the CPU
// quota of its cgroup allows (cgroup v1 or v2), as container runtimes and language runtimes
// read it.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform::cpus {

// Where a process's cgroup and its limits are read. The defaults are the calling process's on
// the live system; tests point them at fake trees.
struct CgroupFiles {
  // The process's cgroup in each hierarchy, in the format of /proc/PID/cgroup.
  std::filesystem::path membership = "/proc/self/cgroup";
  // The process's mounts, in the format of /proc/PID/mountinfo.
  std::filesystem::path mounts = "/proc/self/mountinfo";
  // Where the hierarchies are taken to be mounted when `mounts` cannot be read: v2 at this
  // folder, v1's cpu controller at its `cpu` subfolder.
  std::filesystem::path usualRoot = "/sys/fs/cgroup";
};

// The CPU quota of the process's cgroup in whole CPUs, quota over period rounded up: the
// smallest that any cgroup sets on the path from the process's own up to the root of the
// hierarchy as mounted (in a container, often the container's own cgroup), since each of them
// caps all below it. The cpu controller of a v1 hierarchy is
// read when the process belongs to one (cpu.cfs_quota_us and cpu.cfs_period_us), else the v2
// hierarchy (cpu.max). A cgroup sets no quota with "max" or -1, and neither when its files are
// missing or malformed. Nothing when no cgroup on the path sets one, when the membership cannot
// be read, when no mount shows the process's cgroup, or when the cgroup lies above the root of
// the process's cgroup namespace.
[[nodiscard]] std::optional<uint64_t> QuotaCpus(const CgroupFiles& files = {});

// The CPUs of the calling thread's affinity mask (the hardware's count when the mask cannot be
// read), no more than QuotaCpus(files), and at least 1.
[[nodiscard]] unsigned Usable(const CgroupFiles& files = {});

}  // namespace platform::cpus
