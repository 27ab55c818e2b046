// The application object and its fixed handlers (read, update and delete a user).
#include "server/api/api.h"

namespace api {

App New(logger::Logger logger, platform::orm::DB* db) { return App(std::move(logger), db); }

boost::asio::awaitable<void> App::HandleReadUser(platform::http::ResponseWriter& w,
                                                 platform::http::Request&) const {
  w.WriteHeader(200);
  // A client that went away is not the handler's failure; the request log counts what went out.
  [[maybe_unused]] auto written = co_await w.Write(std::string_view("{}"));
}

boost::asio::awaitable<void> App::HandleUpdateUser(platform::http::ResponseWriter& w,
                                                   platform::http::Request&) const {
  w.WriteHeader(202);
  co_return;
}

boost::asio::awaitable<void> App::HandleDeleteUser(platform::http::ResponseWriter& w,
                                                   platform::http::Request&) const {
  w.WriteHeader(202);
  co_return;
}

}  // namespace api
