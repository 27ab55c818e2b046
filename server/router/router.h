#pragma once

#include <memory>

#include "platform/router/router.h"
#include "server/api/api.h"

namespace router {

// The route table: "/api" mounted on the root, with ContentTypeJSON as its middleware and
// "GET /users" served by HandleReadUser behind the request log. Every other request gets the
// router's default 404 or 405. `a` must outlive the returned router.
std::unique_ptr<platform::router::Router> New(const api::App& a);

}  // namespace router
