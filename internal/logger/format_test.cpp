/*
 * Checks the filling of printf-style formats and the joining of plain values by comparing whole
 * result strings.
 */
#include "internal/logger/format.h"

#include <gtest/gtest.h>

namespace logger {
namespace {

TEST(SprintfTest, FillsVerbsWithDefaultTextForms) {
  EXPECT_EQ(Sprintf("Starting server %v", std::string("8080")), "Starting server 8080");
  EXPECT_EQ(Sprintf("New user created: %d", uint64_t{42}), "New user created: 42");
  EXPECT_EQ(Sprintf("%v and %v", 7, "x"), "7 and x");
  // Covers an escaped percent sign, literal braces and an ignored width, so -3 comes out without
  // padding.
  EXPECT_EQ(Sprintf("100%% {braces} %5d", -3), "100% {braces} -3");
  EXPECT_EQ(Sprintf("%v %v", 1), "1 %!v(MISSING)");
  EXPECT_EQ(Sprintf("no verbs"), "no verbs");
  EXPECT_EQ(Sprintf("dangling %"), "dangling %");
}

TEST(SprintTest, PutsBlanksOnlyBetweenNonStrings) {
  EXPECT_EQ(Sprint(1, 2, "a", 3, "b", "c", 4.5, true), "1 2a3bc4.5 true");
  EXPECT_EQ(Sprint(), "");
}

}  // namespace
}  // namespace logger
