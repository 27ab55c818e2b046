/*
 * Fills a cache of two to check that lookups, not only insertions, decide which statement is
 * evicted, and that a later name differs from those handed out before.
 */
#include "platform/pq/statement_cache.h"

#include <gtest/gtest.h>

namespace platform::pq {
namespace {

TEST(StatementCacheTest, EvictsTheLeastRecentlyUsedWhenFull) {
  StatementCache cache(2);
  EXPECT_FALSE(cache.EvictForInsert().has_value());
  cache.Insert("a", cache.NewName());
  cache.Insert("b", cache.NewName());
  std::optional<std::string> a = cache.Find("a");  // "b" is now the least recently used
  ASSERT_TRUE(a.has_value());
  std::optional<std::string> b = cache.Find("b");
  // The lookup of "b" made it the most recent; this one makes it the eviction candidate again.
  cache.Find("a");
  EXPECT_EQ(cache.EvictForInsert(), b);
  EXPECT_FALSE(cache.Find("b").has_value());
  std::string c = cache.NewName();
  EXPECT_NE(c, *a);
  EXPECT_NE(c, *b);
  cache.Insert("c", c);
  EXPECT_EQ(cache.Size(), 2u);
  EXPECT_EQ(cache.EvictForInsert(), a);
}

}  // namespace
}  // namespace platform::pq
