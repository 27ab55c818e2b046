/*
 * Drives whole routers with in-memory requests and compares the status, body and header fields
 * that come back. `serve` builds a request, runs the router's coroutine to its end on a private
 * io_context and returns a Recorder. The handlers answer with their name and route path, and the
 * middleware leaves its name in a field, so a result shows both which route was chosen and which
 * routers the request went through. The tests cover mounting, method checks, default answers and
 * set-up errors.
 */
#include "platform/router/router.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/http/test_support.h"

namespace platform::router {
namespace {

namespace http = platform::http;

// Keeps what a handler wrote.
class Recorder final : public http::ResponseWriter {
 public:
  http::Header& Header() override { return header; }
  void WriteHeader(int s) override {
    // The first status stands, so a second WriteHeader cannot hide what was answered first.
    if (status == 0) status = s;
  }
  boost::asio::awaitable<std::expected<size_t, platform::Error>> Write(
      std::span<const char> bytes) override {
    // A body written without a status implies 200; PathHandler relies on this.
    if (status == 0) status = 200;
    body.append(bytes.data(), bytes.size());
    co_return bytes.size();
  }
  http::Header header;
  int status = 0;
  std::string body;
};

// Answers 200 with its name and the path of the route it serves within its router.
class PathHandler final : public http::Handler {
 public:
  PathHandler(std::string name, std::string path)
      : answer_(std::move(name) + ":" + std::move(path)) {}
  boost::asio::awaitable<void> Serve(http::ResponseWriter& w, http::Request&) const override {
    (void)co_await w.Write(answer_);
  }

 private:
  std::string answer_;
};

// Routes `method` on `path` of `router` to a PathHandler named `name`.
void handle(Router& router, std::string_view method, std::string path, std::string name) {
  // `path` is copied for both the route and the handler, so the answer shows the path as
  // registered, without the mount prefixes.
  router.Handle(method, path, std::make_unique<PathHandler>(std::move(name), path));
}

// Adds its name to the "X-Trace" field, then goes on.
http::Middleware tracing(std::string name) {
  return [name](std::unique_ptr<http::Handler> next) -> std::unique_ptr<http::Handler> {
    class Trace final : public http::Handler {
     public:
      Trace(std::string n, std::unique_ptr<http::Handler> next)
          : n_(std::move(n)), next_(std::move(next)) {}
      boost::asio::awaitable<void> Serve(http::ResponseWriter& w, http::Request& r) const override {
        // Add keeps the names left by middleware further out, while Set replaces the value. Both
        // come before the inner handler runs, which can therefore still override Content-Type, as
        // NotFound does.
        w.Header().Add("X-Trace", n_);
        w.Header().Set("Content-Type", "application/x-test");
        co_await next_->Serve(w, r);
      }

     private:
      std::string n_;
      std::unique_ptr<http::Handler> next_;
    };
    // `name` is copied, not moved: each Use rebuilds the whole chain, so the middleware attached
    // first is called again when the second is added.
    return std::make_unique<Trace>(name, std::move(next));
  };
}

Recorder serve(const Router& router, std::string_view method, std::string_view target) {
  http::RequestHead head;
  head.method = method;
  head.target = target;
  head.proto = "HTTP/1.1";
  auto parsed = http::ParseTarget(method, target);
  EXPECT_TRUE(parsed) << target;
  if (parsed) head.url = *parsed;
  http::testing::EmptyBody body;
  http::Request request(head, body);
  Recorder recorder;
  boost::asio::io_context ioc;
  // Serve is a plain call that picks a handler; the coroutine it returns starts only in run(). It
  // refers to `request` and `recorder`, which therefore have to live until run() returns.
  boost::asio::co_spawn(ioc, router.Serve(recorder, request), boost::asio::detached);
  ioc.run();
  return recorder;
}

class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    auto sub = std::make_unique<Router>();
    sub->Use(tracing("one"));
    sub->Use(tracing("two"));
    handle(*sub, "GET", "/users", "users");
    handle(*sub, "POST", "/users", "create");
    handle(*sub, "GET", "/", "index");
    // This path also lies under the "/api" mount below, so it shows that a router's own routes are
    // tried before its mounts.
    handle(root, "GET", "/api/exact", "exact");
    root.Mount("/api", std::move(sub));
  }
  Router root;
};

TEST_F(RouterTest, Routes) {
  // `trace` is the first X-Trace value, empty when the request did not reach the sub-router. The
  // mount takes "/api" off the path: "/api" leaves nothing, which becomes "/", and "/api/users"
  // leaves "/users", but "/apix" leaves "x", which has no leading slash and so is not covered. A
  // known method without a handler gets its 405 inside the sub-router, after the middleware; an
  // unknown one is refused by the root.
  struct Case {
    std::string_view method, target;
    int status;
    std::string_view body, trace;
  } cases[] = {
      {"GET", "/api/users", 200, "users:/users", "one"},
      {"POST", "/api/users", 200, "create:/users", "one"},
      {"GET", "/api/users?x=1", 200, "users:/users", "one"},
      {"GET", "/api", 200, "index:/", "one"},
      {"GET", "/api/", 200, "index:/", "one"},
      {"GET", "/api/exact", 200, "exact:/api/exact", ""},  // a route of the root comes first
      {"PUT", "/api/users", 405, "", "one"},
      {"GET", "/api/users/", 404, "404 page not found\n", "one"},
      {"GET", "/api/%75sers", 404, "404 page not found\n", "one"},
      {"GET", "/api//users", 404, "404 page not found\n", "one"},
      {"GET", "/apix", 404, "404 page not found\n", ""},
      {"GET", "/API/users", 404, "404 page not found\n", ""},
      {"get", "/api/users", 405, "", ""},
      {"BREW", "/api/users", 405, "", ""},
  };
  for (const Case& c : cases) {
    Recorder r = serve(root, c.method, c.target);
    std::string label = std::string(c.method) + " " + std::string(c.target);
    EXPECT_EQ(r.status, c.status) << label;
    EXPECT_EQ(r.body, c.body) << label;
    EXPECT_EQ(r.header.Get("X-Trace"), c.trace) << label;
    if (!c.trace.empty()) {
      // Middleware in the order attached.
      EXPECT_EQ(*r.header.Values("X-Trace"), (platform::http::Header::ValueList{"one", "two"}))
          << label;
    }
  }
}

// Each router matches what the mounts above it left of the path, whether its own mounts came
// before or after it was mounted itself.
TEST(RouterMountTest, NestedRoutersMatchWhatTheMountsAboveThemLeave) {
  auto before = std::make_unique<Router>();
  handle(*before, "GET", "/x", "before");
  handle(*before, "GET", "/", "before-index");
  auto mid = std::make_unique<Router>();
  handle(*mid, "GET", "/x", "mid");
  mid->Mount("/b", std::move(before));
  // Mounting moves only the owning pointer, not the router itself, so this pointer stays valid
  // while `root` lives.
  Router* midRouter = mid.get();
  Router root;
  root.Mount("/a", std::move(mid));
  auto after = std::make_unique<Router>();
  handle(*after, "GET", "/x", "after");
  auto slash = std::make_unique<Router>();
  handle(*slash, "GET", "/z", "slash");
  // `mid` already knows that it sits under "/a", so the new router is placed under "/a" and "/c"
  // at once.
  midRouter->Mount("/c", std::move(after));
  // A prefix ending in "/" rules out the shortcut of cutting off the summed prefix lengths. For
  // "/a//z", the mount "/a" leaves "//z" and the mount "/" then leaves "/z"; cutting three bytes
  // would leave "z".
  midRouter->Mount("/", std::move(slash));

  struct Case {
    std::string_view target, body;
  } cases[] = {
      {"/a/x", "mid:/x"},
      {"/a/b/x", "before:/x"},
      {"/a/b", "before-index:/"},
      {"/a/b/", "before-index:/"},
      {"/a/c/x", "after:/x"},
      {"/a//z", "slash:/z"},
      {"/a/bx", "404 page not found\n"},
      {"/a/c", "404 page not found\n"},
      {"/b/x", "404 page not found\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(serve(root, "GET", c.target).body, c.body) << c.target;
}

TEST_F(RouterTest, DefaultAnswersAndTheMiddlewareContentType) {
  Recorder notFound = serve(root, "GET", "/api/nothing");
  EXPECT_EQ(notFound.header.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(notFound.header.Get("X-Content-Type-Options"), "nosniff");
  Recorder notAllowed = serve(root, "DELETE", "/api/users");
  // MethodNotAllowed sets no field, so the middleware's type survives, whereas the 404 above
  // replaced it.
  EXPECT_EQ(notAllowed.header.Get("Content-Type"), "application/x-test");
  EXPECT_FALSE(notAllowed.header.Has("Allow"));
  Recorder unknown = serve(root, "get", "/api/users");
  // The root refuses the method before the mount is looked at, so no middleware has added a field.
  EXPECT_TRUE(unknown.header.Empty());
}

TEST(RouterMethodTest, EachMethodReachesItsOwnRouteAndNearNamesAreNotMethods) {
  Router router;
  // All the methods share one path and so one Route; only the method's index tells their handlers
  // apart.
  for (std::string_view method : kMethods) {
    handle(router, method, "/m", std::string(method));
  }
  for (std::string_view method : kMethods) {
    Recorder r = serve(router, method, "/m");
    EXPECT_EQ(r.status, 200) << method;
    EXPECT_EQ(r.body, std::string(method) + ":/m") << method;
  }
  // Names such as "GEt" and "HEAX" have the length and first letter of a real method, so only the
  // full comparison rejects them; "C" and "HTTP/1.1" match no known length.
  for (std::string_view other : {"GEt", "PUX", "HEAX", "POS", "PATCHY", "TRACE ", "DELETF",
                                 "OPTION", "CONNECTS", "C", "HTTP/1.1"}) {
    EXPECT_EQ(serve(router, other, "/m").status, 405) << other;
  }
}

TEST(RouterSetupTest, RejectsMiddlewareAfterRoutesAndUnknownMethods) {
  Router router;
  handle(router, "GET", "/", "x");
  EXPECT_THROW(router.Use(tracing("late")), std::logic_error);
  // The method is checked before the route list is touched, so the existing "/" route is left as
  // it was.
  EXPECT_THROW(handle(router, "BREW", "/", "x"), std::invalid_argument);
}

}  // namespace
}  // namespace platform::router
