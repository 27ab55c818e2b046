/*
 * Checks that names differing only in case reach one canonical spelling, and that a map keyed by
 * it appends, replaces, orders and removes values accordingly.
 */
#include "platform/http/header.h"

#include <gtest/gtest.h>

namespace platform::http {
namespace {

TEST(CanonicalKeyTest, Table) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"content-type", "Content-Type"},
      {"CONTENT-LENGTH", "Content-Length"},
      {"x-content-type-options", "X-Content-Type-Options"},
      {"user-agent", "User-Agent"},
      {"a--b", "A--B"},
      {"-x", "-X"},
      {"bad name", "bad name"},  // not a token: left alone
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CanonicalKey(c.in), c.want) << c.in;
}

TEST(HeaderTest, SetAddGetDelUseCanonicalNames) {
  Header h;
  EXPECT_EQ(h.Get("Accept"), "");
  EXPECT_FALSE(h.Has("accept"));
  h.Add("accept", "a");
  h.Add("ACCEPT", "b");
  EXPECT_EQ(h.Get("Accept"), "a");
  // Stops the test on null, since the next check dereferences the pointer.
  ASSERT_NE(h.Values("accept"), nullptr);
  EXPECT_EQ(*h.Values("accept"), (Header::ValueList{"a", "b"}));
  h.Set("Accept", "c");
  EXPECT_EQ(*h.Values("Accept"), (Header::ValueList{"c"}));
  h.Set("content-type", "x");
  // Set replaced the values inside the existing field, so Accept keeps the place its first Add
  // gave it.
  EXPECT_EQ(h.begin()->name, "Accept");
  EXPECT_EQ((h.begin() + 1)->name, "Content-Type");
  h.Del("ACCEPT");
  EXPECT_FALSE(h.Has("Accept"));
  // Erasing the first field leaves the later one with its value.
  EXPECT_EQ(h.Get("Content-Type"), "x");
}

}  // namespace
}  // namespace platform::http
