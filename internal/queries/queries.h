#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>

#include "internal/models/user.h"
#include "platform/error/error.h"
#include "platform/orm/orm.h"

// Database operations on records.
namespace queries {

// Creates `user` and its Clusters through `db` as one unit of work in a transaction
// (orm::DB::Transact): one clock read for the user's unset times, the user insert, whose
// returned id becomes the user's ID; when it has clusters, their UserID set to it, one more
// clock read for their unset times, the cluster insert, whose returned ids become theirs in
// order. Each insert is one operation of `db` for its diagnostics, issued at the call inside
// this function; the user insert's covers the whole create. Returns `&user`.
//
// On failure returns the first error with the texts of later ones appended after "; ", and
// the IDs of the user and its clusters are as they were before the call; the times filled
// in stay. The user must not be touched by anyone else until the create has returned.
[[nodiscard]] boost::asio::awaitable<std::expected<models::User*, platform::Error>> CreateUser(
    platform::orm::DB& db, models::User& user);

}  // namespace queries
