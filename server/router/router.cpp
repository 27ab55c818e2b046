// The route table: what each request reaches, from the root router to its handler.
#include "server/router/router.h"

#include "server/requestlog/requestlog.h"
#include "server/router/middleware/middleware.h"

namespace router {

// The reference to `a` is captured by the handler and used on requests that arrive after New has
// returned.
std::unique_ptr<platform::router::Router> New(const api::App& a) {
  const logger::Logger& log = a.Logger();
  auto root = std::make_unique<platform::router::Router>();
  auto sub = std::make_unique<platform::router::Router>();
  sub->Use(middleware::ContentTypeJSON);
  // The request log wraps this one route, so 404 and 405 answers write no log line.
  sub->Handle("GET", "/users",
              requestlog::NewHandler(
                  std::make_unique<platform::http::HandlerFunc>(
                      [&a](platform::http::ResponseWriter& w, platform::http::Request& r) {
                        return a.HandleReadUser(w, r);
                      }),
                  log));
  // The move leaves `sub` null, so its middleware and routes are registered before it.
  root->Mount("/api", std::move(sub));
  return root;
}

}  // namespace router
