#include "internal/queries/queries.h"

#include <source_location>

#include "internal/models/create.h"

namespace queries {

boost::asio::awaitable<std::expected<models::User*, platform::Error>> CreateUser(
    platform::orm::DB& db, models::User& user) {
  std::expected<void, platform::Error> created =
      co_await models::Create(db, user, std::source_location::current());
  if (!created) co_return std::unexpected(created.error());
  co_return &user;
}

}  // namespace queries
