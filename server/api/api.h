#pragma once

#include <boost/asio/awaitable.hpp>

#include "internal/logger/logger.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace platform::orm {
class DB;
}  // namespace platform::orm

namespace api {

// The application object: the process's Logger and database handle, and the API handlers as
// its operations. Made once at start-up and never changed, so its handlers run on any number
// of tasks at once. It owns neither the Logger's core nor the database handle.
class App {
 public:
  App(logger::Logger logger, platform::orm::DB* db) : logger_(std::move(logger)), db_(db) {}

  const logger::Logger& Logger() const { return logger_; }
  platform::orm::DB* DB() const { return db_; }

  // Answers 200 with the body "{}"; does not look at the request.
  boost::asio::awaitable<void> HandleReadUser(platform::http::ResponseWriter& w,
                                              platform::http::Request& r) const;
  // Creates a user from the JSON form that the request body begins with, hashing its
  // password on the CPU pool and storing it through the database handle. Writes one log line,
  // then the status: 201 without a body on success (info "New user created: <id>"); 422 with
  // {"error": "form decoding failure"} when the body does not decode; 500 with
  // {"error": "password hashing failure"} or {"error": "data creation failure"} when hashing
  // or storing fails. A failure's line is a warn line whose `error` holds the cause, which
  // never reaches the client. Does not look at the method, path or header fields.
  boost::asio::awaitable<void> HandleCreateUser(platform::http::ResponseWriter& w,
                                                platform::http::Request& r) const;
  // Answer 202 with no body.
  boost::asio::awaitable<void> HandleUpdateUser(platform::http::ResponseWriter& w,
                                                platform::http::Request& r) const;
  boost::asio::awaitable<void> HandleDeleteUser(platform::http::ResponseWriter& w,
                                                platform::http::Request& r) const;

 private:
  const logger::Logger logger_;
  platform::orm::DB* const db_;
};

// An App on `logger` and `db`; `db` must outlive it.
App New(logger::Logger logger, platform::orm::DB* db);

}  // namespace api
