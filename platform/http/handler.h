#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <utility>

#include "platform/http/request.h"
#include "platform/http/response.h"

namespace platform::http {

// Serves one exchange: reads what it needs of the request and writes the answer. Handlers are
// made at start-up and shared by every connection, so Serve must be safe to run on many tasks
// at once. A handler that throws loses its connection; the server goes on.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual boost::asio::awaitable<void> Serve(ResponseWriter& w, Request& r) const = 0;
};

// A middleware maps the handler it wraps to the handler that stands in front of it.
using Middleware = std::function<std::unique_ptr<Handler>(std::unique_ptr<Handler> next)>;

// A handler made of a function, e.g. an operation bound to its object.
class HandlerFunc final : public Handler {
 public:
  using Function = std::function<boost::asio::awaitable<void>(ResponseWriter&, Request&)>;
  explicit HandlerFunc(Function f) : f_(std::move(f)) {}
  boost::asio::awaitable<void> Serve(ResponseWriter& w, Request& r) const override {
    return f_(w, r);
  }

 private:
  const Function f_;
};

}  // namespace platform::http
