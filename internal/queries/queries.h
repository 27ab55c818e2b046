#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>

#include "internal/models/user.h"
#include "platform/error/error.h"
#include "platform/orm/orm.h"

// Database operations on records.
namespace queries {

// Stores `user` and its clusters through `db` (models::Create: one transaction, the ID and
// unset times filled in) and returns `&user`; or the error of the create, with the user's ID
// unchanged. The handle's diagnostics name this call as the source of its inserts.
[[nodiscard]] boost::asio::awaitable<std::expected<models::User*, platform::Error>> CreateUser(
    platform::orm::DB& db, models::User& user);

}  // namespace queries
