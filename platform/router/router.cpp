// Routes a request: the method first, then the router's middleware, then its own routes and
// the routers mounted below it, or the default answers.
#include "platform/router/router.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace platform::router {
namespace {

namespace http = platform::http;

constexpr std::string_view kNotFoundBody = "404 page not found\n";

// The index of a name in kMethods; a name outside it fails to compile.
consteval size_t indexOf(std::string_view method) {
  for (size_t i = 0; i < kMethods.size(); ++i) {
    if (kMethods[i] == method) return i;
  }
  throw std::logic_error("router: not a method");
}

// The index of `method` in kMethods. Told apart by length and first letter, so that one
// comparison of a known number of bytes decides: every router asks this of every request.
std::optional<size_t> methodIndex(std::string_view method) {
  auto is = [method](std::string_view name, size_t index) -> std::optional<size_t> {
    if (method != name) return std::nullopt;
    return index;
  };
  switch (method.size()) {
    case 3:
      return method[0] == 'G' ? is("GET", indexOf("GET")) : is("PUT", indexOf("PUT"));
    case 4:
      return method[0] == 'H' ? is("HEAD", indexOf("HEAD")) : is("POST", indexOf("POST"));
    case 5:
      return method[0] == 'P' ? is("PATCH", indexOf("PATCH")) : is("TRACE", indexOf("TRACE"));
    case 6:
      return is("DELETE", indexOf("DELETE"));
    case 7:
      return method[0] == 'C' ? is("CONNECT", indexOf("CONNECT"))
                              : is("OPTIONS", indexOf("OPTIONS"));
    default:
      return std::nullopt;
  }
}
static_assert(kMethods.size() == 9, "methodIndex knows every method");

// The path left for a router mounted at `prefix`, or nothing when the mount does not cover it.
std::optional<std::string_view> rest(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix)) return std::nullopt;
  std::string_view after = path.substr(prefix.size());
  if (after.empty()) return std::string_view("/");
  if (!after.starts_with('/')) return std::nullopt;
  return after;
}

}  // namespace

// The router's own lookup, as the handler that its middleware wraps.
class Router::Lookup final : public http::Handler {
 public:
  explicit Lookup(const Router& router) : router_(router) {}
  boost::asio::awaitable<void> Serve(http::ResponseWriter& w, http::Request& r) const override {
    return router_.lookup(w, r);
  }

 private:
  const Router& router_;
};

Router::Router() : chain_(std::make_unique<Lookup>(*this)) {}

void Router::Use(http::Middleware middleware) {
  if (!routes_.empty() || !mounts_.empty()) {
    throw std::logic_error("router: middleware must be attached before the first route");
  }
  middleware_.push_back(std::move(middleware));
  sealMiddleware();
}

void Router::sealMiddleware() {
  std::unique_ptr<http::Handler> chain = std::make_unique<Lookup>(*this);
  for (auto it = middleware_.rbegin(); it != middleware_.rend(); ++it)
    chain = (*it)(std::move(chain));
  chain_ = std::move(chain);
}

void Router::Handle(std::string_view method, std::string path,
                    std::unique_ptr<http::Handler> handler) {
  std::optional<size_t> index = methodIndex(method);
  if (!index) throw std::invalid_argument("router: unknown method " + std::string(method));
  auto route =
      std::find_if(routes_.begin(), routes_.end(), [&](const Route& r) { return r.path == path; });
  if (route == routes_.end()) {
    routes_.push_back(Route{std::move(path), {}});
    route = routes_.end() - 1;
  }
  route->handlers[*index] = std::move(handler);
}

void Router::Mount(std::string prefix, std::unique_ptr<Router> sub) {
  std::vector<std::string> under = mountedAt_;
  under.push_back(prefix);
  sub->mountUnder(under);
  mounts_.push_back(Mounted{std::move(prefix), std::move(sub)});
  // The longest prefix wins.
  std::sort(mounts_.begin(), mounts_.end(),
            [](const Mounted& a, const Mounted& b) { return a.prefix.size() > b.prefix.size(); });
}

void Router::mountUnder(const std::vector<std::string>& prefixes) {
  mountedAt_ = prefixes;
  plainMounts_ = true;
  mountedLength_ = 0;
  for (const std::string& prefix : prefixes) {
    plainMounts_ = plainMounts_ && !prefix.empty() && !prefix.ends_with('/');
    mountedLength_ += prefix.size();
  }
  for (Mounted& mount : mounts_) {
    std::vector<std::string> under = prefixes;
    under.push_back(mount.prefix);
    mount.router->mountUnder(under);
  }
}

std::string_view Router::pathBelow(std::string_view path) const {
  // Each router above handed the request on only because its mount covers the path.
  for (const std::string& prefix : mountedAt_) path = *rest(path, prefix);
  return path;
}

// Serve and lookup only choose the handler: they return its coroutine, which the caller awaits
// while `w` and `r` are alive, and so add no frame of their own.
boost::asio::awaitable<void> Router::Serve(http::ResponseWriter& w, http::Request& r) const {
  if (!methodIndex(r.Method())) return MethodNotAllowed(w);
  return chain_->Serve(w, r);
}

boost::asio::awaitable<void> Router::lookup(http::ResponseWriter& w, http::Request& r) const {
  std::string_view path = pathOf(r);
  for (const Route& route : routes_) {
    if (route.path != path) continue;
    const auto& handler = route.handlers[*methodIndex(r.Method())];
    if (!handler) return MethodNotAllowed(w);
    return handler->Serve(w, r);
  }
  for (const Mounted& mount : mounts_) {
    if (!rest(path, mount.prefix)) continue;
    return mount.router->Serve(w, r);
  }
  return NotFound(w);
}

boost::asio::awaitable<void> NotFound(http::ResponseWriter& w) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(404);
  // A client that went away is no failure of the router.
  [[maybe_unused]] auto written = co_await w.Write(kNotFoundBody);
}

boost::asio::awaitable<void> MethodNotAllowed(http::ResponseWriter& w) {
  w.WriteHeader(405);
  co_return;
}

}  // namespace platform::router
