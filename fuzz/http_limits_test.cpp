// The limit seeds of the request fuzz target still sit where they should: on each side of
// their limit, one byte apart, and answered as a request within or past it is.
#include <gtest/gtest.h>

#include "fuzz/http_exchange.h"
#include "fuzz/http_limit_seeds.h"

namespace fuzz {

void PrintTo(const LimitCase& limit, std::ostream* os) { *os << limit.name; }

namespace {

class HttpLimitSeedTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(HttpLimitSeedTest, WithinIsServedAndPastIsRefused) {
  const LimitCase& limit = GetParam();
  ASSERT_EQ(limit.past.size(), limit.within.size() + 1);

  const HttpExchange within = RunHttpConnection(limit.within);
  EXPECT_TRUE(within.wholeResponses);
  EXPECT_EQ(within.statuses, limit.withinStatuses) << "a byte within the limit";

  const HttpExchange past = RunHttpConnection(limit.past);
  EXPECT_TRUE(past.wholeResponses);
  EXPECT_EQ(past.statuses, limit.pastStatuses) << "a byte past the limit";
}

INSTANTIATE_TEST_SUITE_P(Limits, HttpLimitSeedTest, ::testing::ValuesIn(HttpLimitCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace fuzz
