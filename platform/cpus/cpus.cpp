#include "platform/cpus/cpus.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <ranges>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform::cpus {
namespace {

namespace fs = std::filesystem;

// The hierarchy that holds the process's cpu controller, and the process's cgroup in it.
struct Membership {
  bool v1 = false;
  std::string cgroup;  // from the root of the hierarchy, as /proc/PID/cgroup gives it
};

// A mount of that hierarchy: the cgroup it shows (from the root of the hierarchy) and where.
struct Mount {
  std::string root;
  fs::path point;
};

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (auto part : std::views::split(text, separator)) parts.emplace_back(part.begin(), part.end());
  return parts;
}

bool contains(const std::vector<std::string_view>& parts, std::string_view wanted) {
  return std::ranges::find(parts, wanted) != parts.end();
}

std::optional<std::string> readFile(const fs::path& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::string content{std::istreambuf_iterator<char>(file), {}};
  if (file.bad()) return std::nullopt;
  return content;
}

// Lines of /proc/PID/cgroup read "ID:controllers:path"; v2's has ID 0 and no controllers. A v1
// hierarchy that holds the cpu controller wins, as the kernel then keeps it out of v2.
std::optional<Membership> findMembership(std::string_view list) {
  std::optional<Membership> unified;
  for (std::string_view line : split(list, '\n')) {
    const size_t first = line.find(':');
    if (first == std::string_view::npos) continue;
    const size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string cgroup(line.substr(second + 1));
    if (contains(split(controllers, ','), "cpu")) return Membership{true, cgroup};
    if (line.substr(0, first) == "0" && controllers.empty()) unified = Membership{false, cgroup};
  }
  return unified;
}

// The mount table escapes a space, tab, line feed and backslash as \ and three octal digits.
std::string unescape(std::string_view field) {
  std::string text;
  for (size_t i = 0; i < field.size(); ++i) {
    unsigned code = 0;
    if (field[i] == '\\' && i + 3 < field.size() &&
        std::from_chars(field.data() + i + 1, field.data() + i + 4, code, 8).ptr ==
            field.data() + i + 4) {
      text += static_cast<char>(code);
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

// True when cgroup `path` is `root` or lies below it.
bool isWithin(std::string_view path, std::string_view root) {
  if (root == "/") return path.starts_with('/');
  return path == root || (path.starts_with(root) && path[root.size()] == '/');
}

// The first mount of the hierarchy that shows the process's cgroup. A line of the table reads
// "ID parent device root point options [optional...] - type source superoptions".
std::optional<Mount> findMount(std::string_view table, const Membership& membership) {
  for (std::string_view line : split(table, '\n')) {
    const std::vector<std::string_view> fields = split(line, ' ');
    const auto dash = std::ranges::find(fields.begin() + std::min<size_t>(fields.size(), 6),
                                        fields.end(), std::string_view("-"));
    if (fields.end() - dash < 4) continue;
    const std::string_view type = dash[1];
    const bool holds = membership.v1 ? type == "cgroup" && contains(split(dash[3], ','), "cpu")
                                     : type == "cgroup2";
    if (!holds) continue;
    std::string root = unescape(fields[3]);
    if (isWithin(membership.cgroup, root)) return Mount{std::move(root), unescape(fields[4])};
  }
  return std::nullopt;
}

// A whole positive number and nothing else.
std::optional<uint64_t> parsePositive(std::string_view text) {
  uint64_t value = 0;
  auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() || value == 0) {
    return std::nullopt;
  }
  return value;
}

std::optional<uint64_t> parseFile(const fs::path& path) {
  std::optional<std::string> content = readFile(path);
  if (!content) return std::nullopt;
  if (content->ends_with('\n')) content->pop_back();
  return parsePositive(*content);
}

// The quota that the cgroup at `folder` sets, in whole CPUs rounded up.
std::optional<uint64_t> quotaAt(const fs::path& folder, bool v1) {
  std::optional<uint64_t> quota, period;
  if (v1) {
    // "-1" sets no quota, and is no positive number.
    quota = parseFile(folder / "cpu.cfs_quota_us");
    period = parseFile(folder / "cpu.cfs_period_us");
  } else {
    // "QUOTA PERIOD", where the quota "max" sets none.
    std::optional<std::string> content = readFile(folder / "cpu.max");
    if (!content) return std::nullopt;
    if (content->ends_with('\n')) content->pop_back();
    const std::vector<std::string_view> fields = split(*content, ' ');
    if (fields.size() != 2) return std::nullopt;
    quota = parsePositive(fields[0]);
    period = parsePositive(fields[1]);
  }
  if (!quota || !period) return std::nullopt;
  return *quota / *period + (*quota % *period != 0);
}

}  // namespace

std::optional<uint64_t> QuotaCpus(const CgroupFiles& files) {
  std::optional<std::string> list = readFile(files.membership);
  if (!list) return std::nullopt;
  std::optional<Membership> membership = findMembership(*list);
  if (!membership) return std::nullopt;
  std::optional<Mount> mount;
  if (std::optional<std::string> table = readFile(files.mounts)) {
    mount = findMount(*table, *membership);
  } else if (membership->cgroup.starts_with('/')) {
    mount = Mount{"/", membership->v1 ? files.usualRoot / "cpu" : files.usualRoot};
  }
  if (!mount) return std::nullopt;
  // The cgroups from the mount's root down to the process's own.
  std::optional<uint64_t> smallest;
  fs::path folder = mount->point;
  auto take = [&] {
    std::optional<uint64_t> quota = quotaAt(folder, membership->v1);
    if (quota && (!smallest || *quota < *smallest)) smallest = quota;
  };
  take();
  const std::string_view below =
      std::string_view(membership->cgroup).substr(mount->root == "/" ? 0 : mount->root.size());
  for (std::string_view name : split(below, '/')) {
    if (name.empty()) continue;
    // A cgroup above a namespace's root shows as "/.."; its folders are not in sight.
    if (name == "." || name == "..") return std::nullopt;
    folder /= name;
    take();
  }
  return smallest;
}

unsigned Usable(const CgroupFiles& files) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  uint64_t cpus = sched_getaffinity(0, sizeof mask, &mask) == 0
                      ? static_cast<uint64_t>(CPU_COUNT(&mask))
                      : std::thread::hardware_concurrency();
  if (std::optional<uint64_t> quota = QuotaCpus(files)) cpus = std::min(cpus, *quota);
  return static_cast<unsigned>(std::clamp<uint64_t>(cpus, 1, std::numeric_limits<unsigned>::max()));
}

}  // namespace platform::cpus
