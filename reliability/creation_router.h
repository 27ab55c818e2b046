#pragma once

#include <memory>

#include "platform/http/handler.h"
#include "platform/router/router.h"
#include "server/api/api.h"

namespace reliability {

// A router with `app`'s HandleCreateUser at "POST /users", which no route of the product
// reaches; `app` must outlive it.
inline std::unique_ptr<platform::router::Router> CreationRouter(const api::App& app) {
  auto router = std::make_unique<platform::router::Router>();
  router->Handle("POST", "/users",
                 std::make_unique<platform::http::HandlerFunc>(
                     [&app](platform::http::ResponseWriter& w, platform::http::Request& r) {
                       return app.HandleCreateUser(w, r);
                     }));
  return router;
}

}  // namespace reliability
