#pragma once

#include <memory>

#include "platform/http/handler.h"
#include "platform/router/router.h"
#include "server/api/api.h"

namespace reliability {

// Routes "POST /users" of `router` to `app`'s HandleCreateUser, which no route of the product
// reaches; `app` must outlive `router`.
inline void RouteCreation(platform::router::Router& router, const api::App& app) {
  router.Handle("POST", "/users",
                std::make_unique<platform::http::HandlerFunc>(
                    [&app](platform::http::ResponseWriter& w, platform::http::Request& r) {
                      return app.HandleCreateUser(w, r);
                    }));
}

// A router with that route alone; `app` must outlive it.
inline std::unique_ptr<platform::router::Router> CreationRouter(const api::App& app) {
  auto router = std::make_unique<platform::router::Router>();
  RouteCreation(*router, app);
  return router;
}

}  // namespace reliability
