#pragma once

#include <string>
#include <vector>

// Seeds of the request fuzz target at each size limit of the server's request path, so that the
// fuzzer mutates around every limit. They are too large to keep in the repository: the build
// writes them (http_limit_seeds_main.cpp), the corpus replay runs them, and a test checks that
// each still lands on its side of its limit.
namespace fuzz {

// Two requests that differ by one byte in the part a limit counts: `within` reaches the limit
// exactly, `past` is one byte over it. Each is followed on the same connection by a short GET,
// answered only while the connection stays usable.
struct LimitCase {
  std::string name;  // the limit; the seed files are <name>_within and <name>_past
  std::string within;
  std::string past;
  std::vector<int> withinStatuses;  // the final statuses the server answers each with
  std::vector<int> pastStatuses;
};

// One case for each limit: the head through its fields, the head through its request line, a
// chunk-size line, the trailer section, and the unread body the connection drops.
std::vector<LimitCase> HttpLimitCases();

}  // namespace fuzz
