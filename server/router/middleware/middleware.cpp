// The middleware of the "/api" sub-router: the JSON content type on every answer.
#include "server/router/middleware/middleware.h"

namespace middleware {
namespace {

class contentTypeJSON final : public platform::http::Handler {
 public:
  explicit contentTypeJSON(std::unique_ptr<platform::http::Handler> next)
      : next_(std::move(next)) {}
  boost::asio::awaitable<void> Serve(platform::http::ResponseWriter& w,
                                     platform::http::Request& r) const override {
    w.Header().Set("Content-Type", std::string(kContentTypeJSON));
    return next_->Serve(w, r);
  }

 private:
  const std::unique_ptr<platform::http::Handler> next_;
};

}  // namespace

std::unique_ptr<platform::http::Handler> ContentTypeJSON(
    std::unique_ptr<platform::http::Handler> next) {
  return std::make_unique<contentTypeJSON>(std::move(next));
}

}  // namespace middleware
