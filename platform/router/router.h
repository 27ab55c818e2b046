#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/handler.h"

namespace platform::router {

// The methods a router knows; any other method is answered 405 before any middleware runs.
inline constexpr std::array<std::string_view, 9> kMethods = {
    "CONNECT", "DELETE", "GET", "HEAD", "OPTIONS", "PATCH", "POST", "PUT", "TRACE"};

// A request router: routes per method and exact path, sub-routers mounted at a prefix, and
// middleware that runs on every request the router receives, before its own lookup. Paths
// match the request's routing path, less the prefixes of the routers above, exactly and
// case-sensitively: no cleaning of dot segments or repeated slashes, no redirects. Built at
// start-up, then read-only and shared by all tasks.
class Router final : public platform::http::Handler {
 public:
  Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Attaches a middleware; the first attached runs first. Must come before the first route or
  // mount: throws std::logic_error otherwise.
  void Use(platform::http::Middleware middleware);
  // Routes `method` on `path` to `handler`. Throws std::invalid_argument for a method outside
  // kMethods.
  void Handle(std::string_view method, std::string path,
              std::unique_ptr<platform::http::Handler> handler);
  // Hands `prefix`, `prefix` + "/" and every path under `prefix` + "/" to `sub`, which sees the
  // rest of the path: "/" for the first two, "/" + rest for `prefix` + "/" + rest. The request
  // handed on is the one this router received. `sub` is mounted once; its own mounts may come
  // before or after.
  void Mount(std::string prefix, std::unique_ptr<Router> sub);

  boost::asio::awaitable<void> Serve(platform::http::ResponseWriter& w,
                                     platform::http::Request& r) const override;

 private:
  class Lookup;
  struct Route {
    std::string path;
    std::array<std::unique_ptr<platform::http::Handler>, kMethods.size()> handlers;
  };
  struct Mounted {
    std::string prefix;
    std::unique_ptr<Router> router;
  };

  boost::asio::awaitable<void> lookup(platform::http::ResponseWriter& w,
                                      platform::http::Request& r) const;
  void sealMiddleware();
  // Places this router and those mounted below it under `prefixes`, the mount prefixes from
  // the root router down to this one.
  void mountUnder(const std::vector<std::string>& prefixes);
  // The part of the request's routing path that this router matches: what the mounts above it
  // have left of it. (Asked of every request by every router on its way: inline.)
  std::string_view pathOf(const platform::http::Request& r) const {
    std::string_view path = r.RoutingPath();
    if (mountedAt_.empty()) return path;
    if (!plainMounts_) return pathBelow(path);
    path.remove_prefix(mountedLength_);
    return path.empty() ? std::string_view("/") : path;
  }
  // pathOf of `path` when a prefix above is empty or ends in "/": each mount's rest in turn.
  std::string_view pathBelow(std::string_view path) const;

  std::vector<platform::http::Middleware> middleware_;
  std::unique_ptr<platform::http::Handler> chain_;  // the middleware around lookup()
  std::vector<Route> routes_;
  std::vector<Mounted> mounts_;
  std::vector<std::string> mountedAt_;  // the prefixes of the mounts above, outermost first
  // When no prefix above is empty or ends in "/", what the mounts above leave is the path past
  // all their prefixes, `mountedLength_` bytes, or "/" when nothing is past them.
  bool plainMounts_ = true;
  size_t mountedLength_ = 0;
};

// The default answers: 404 with a plain-text body, and 405 with no body and no field of its own.
boost::asio::awaitable<void> NotFound(platform::http::ResponseWriter& w);
boost::asio::awaitable<void> MethodNotAllowed(platform::http::ResponseWriter& w);

}  // namespace platform::router
