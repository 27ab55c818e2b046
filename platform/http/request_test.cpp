/*
 * Runs targets through ParseTarget and, for the accepted ones, through a Request built on the
 * result, so that parsing, route matching and writing back are checked against each other.
 * Malformed targets need only fail.
 */
#include "platform/http/request.h"

#include <gtest/gtest.h>

#include "platform/http/test_support.h"

namespace platform::http {
namespace {

TEST(ParseTargetTest, Table) {
  struct Case {
    std::string_view method, target;
    // For "/a%2fb" the path decodes to "/a/b", whose standard escaping keeps the slash bare, so
    // the other two stay "/a%2fb".
    std::string_view path, routingPath, url;
  } cases[] = {
      {"GET", "/api/users", "/api/users", "/api/users", "/api/users"},
      {"GET", "/api/users?limit=5", "/api/users", "/api/users", "/api/users?limit=5"},
      {"GET", "/api/users?", "/api/users", "/api/users", "/api/users?"},
      {"GET", "/api/%75sers", "/api/users", "/api/%75sers", "/api/%75sers"},
      {"GET", "/a%20b", "/a b", "/a b", "/a%20b"},
      {"GET", "/a%2fb", "/a/b", "/a%2fb", "/a%2fb"},
      {"GET", "/a!b", "/a!b", "/a!b", "/a!b"},
      {"GET", "/a\"b", "/a\"b", "/a\"b", "/a%22b"},
      {"GET", "//x/../y", "//x/../y", "//x/../y", "//x/../y"},
      {"GET", "http://example.com/api/users?x=1", "/api/users", "/api/users",
       "http://example.com/api/users?x=1"},
      {"OPTIONS", "*", "*", "*", "*"},
      {"CONNECT", "example.com:443", "", "", "//example.com:443"},
  };
  for (const Case& c : cases) {
    auto t = ParseTarget(c.method, c.target);
    // Stops the test here, since the result is dereferenced below.
    ASSERT_TRUE(t) << c.target << ": " << t.error().Text();
    RequestHead head;
    head.method = c.method;
    head.target = c.target;
    head.url = *t;
    testing::EmptyBody body;
    // Holds pointers to both, so head and body must outlive it.
    Request r(head, body);
    EXPECT_EQ(t->path, c.path) << c.target;
    EXPECT_EQ(r.RoutingPath(), c.routingPath) << c.target;
    EXPECT_EQ(r.URLString(), c.url) << c.target;
  }
}

TEST(ParseTargetTest, RejectsBadEscapesAndForms) {
  // In order: non-hex digits, two escapes cut short, no leading slash, an unclosed bracket.
  for (std::string_view target : {"/a%zz", "/a%4", "/%", "noslash", "http://[::1/x"}) {
    EXPECT_FALSE(ParseTarget("GET", target)) << target;
  }
}

}  // namespace
}  // namespace platform::http
