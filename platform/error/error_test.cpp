/*
 * Checks nested joins: the inner result becomes the outer join's first error, so kTimeout has to
 * survive both steps.
 */
#include "platform/error/error.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ErrorTest, JoinKeepsOrderAndFirstKind) {
  Error joined = Join(Join(Error("insert failed", ErrorKind::kTimeout), Error("rollback failed")),
                      Error("third"));
  EXPECT_EQ(joined.Text(), "insert failed; rollback failed; third");
  EXPECT_TRUE(joined.Is(ErrorKind::kTimeout));
}

}  // namespace
}  // namespace platform
