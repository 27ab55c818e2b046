#pragma once

#include <memory>

#include "platform/http/handler.h"

namespace middleware {

// The JSON content type the API answers with, 29 bytes.
inline constexpr std::string_view kContentTypeJSON = "application/json;charset=utf8";

// A handler that sets "Content-Type" to kContentTypeJSON, replacing any earlier value, then
// passes the same writer and request to `next`.
std::unique_ptr<platform::http::Handler> ContentTypeJSON(
    std::unique_ptr<platform::http::Handler> next);

}  // namespace middleware
