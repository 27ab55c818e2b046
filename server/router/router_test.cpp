/*
 * Sends real HTTP requests over TCP to the full route table and compares what a client sees, and
 * what the request log holds, with a table of expected answers. Each row is multiplied out over
 * its methods and targets, 96 exchanges in all. One log sink serves the whole run and is never
 * emptied, so the line count is checked as a running total.
 */
#include "server/router/router.h"

#include <gtest/gtest.h>

#include "platform/http/test_support.h"
#include "platform/router/router.h"

namespace router {
namespace {

using platform::http::testing::Exchange;
using platform::http::testing::MemorySink;
using platform::http::testing::ParseResponses;
using platform::http::testing::TestServer;

constexpr std::string_view kJSON = "application/json;charset=utf8";
constexpr std::string_view kPlain = "text/plain; charset=utf-8";

TEST(RouteTableTest, WhatClientsSee) {
  struct Row {
    std::vector<std::string_view> methods;
    std::vector<std::string_view> targets;
    int status;
    std::string_view contentType;  // empty: no such field
    std::string_view body;
    bool logged;
  };
  // These are the standard methods without GET; `nine` adds it for the paths where the method
  // makes no difference.
  std::vector<std::string_view> others = {"CONNECT", "DELETE", "HEAD", "OPTIONS",
                                          "PATCH",   "POST",   "PUT",  "TRACE"};
  std::vector<std::string_view> nine = others;
  nine.push_back("GET");
  // The rows fix where the JSON type applies: a known method on "/api/users" gets it even with a
  // 405, while a 404 under "/api" is plain text and an unknown method gets no type at all. "%75"
  // encodes "u", so "/api/%75sers" shows that an escaped path does not match the route.
  const Row rows[] = {
      {{"GET"}, {"/api/users", "/api/users?limit=5", "/api/users?"}, 200, kJSON, "{}", true},
      {others, {"/api/users"}, 405, kJSON, "", false},
      {nine,
       {"/api", "/api/", "/api/users/", "/api/users/more", "/api/x", "/api/%75sers"},
       404,
       kPlain,
       "404 page not found\n",
       false},
      {nine, {"/", "/apix", "/API/users"}, 404, kPlain, "404 page not found\n", false},
      {{"get", "BREW"}, {"/api/users", "/"}, 405, "", "", false},
  };

  auto sink = std::make_shared<MemorySink>();
  // Destruction runs backwards from here: the server goes before the routes it serves, and the
  // routes before the app they refer to.
  const api::App app = api::New(logger::New(true, sink), nullptr);
  auto routes = New(app);
  TestServer server(*routes);
  size_t lines = 0;
  for (const Row& row : rows) {
    for (std::string_view method : row.methods) {
      for (std::string_view target : row.targets) {
        std::string label = std::string(method) + " " + std::string(target);
        std::string request = label + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
        // A HEAD answer carries no body, so the parser gets a list holding 0 for it and the
        // expected body is empty whatever the row says.
        bool head = method == "HEAD";
        auto responses = ParseResponses(Exchange(server.Port(), request),
                                        head ? std::vector<size_t>{0} : std::vector<size_t>{});
        ASSERT_EQ(responses.size(), 1u) << label;
        const auto& r = responses[0];
        EXPECT_EQ(r.status, row.status) << label;
        EXPECT_EQ(r.Has("Content-Type"), !row.contentType.empty()) << label;
        EXPECT_EQ(r.Field("Content-Type"), row.contentType) << label;
        EXPECT_EQ(r.Field("X-Content-Type-Options"), row.status == 404 ? "nosniff" : "") << label;
        EXPECT_EQ(r.body, head ? "" : row.body) << label;
        if (row.logged) ++lines;
        std::string log = sink->Text();
        // After the three targets of the first row the total is 3 and has to stay there, so a line
        // logged for any later 404 or 405 fails here.
        EXPECT_EQ(static_cast<size_t>(std::count(log.begin(), log.end(), '\n')), lines) << label;
        if (row.logged) {
          EXPECT_NE(log.find("\"url\":\"" + std::string(target) + "\""), std::string::npos) << log;
        }
      }
    }
  }
}

}  // namespace
}  // namespace router
