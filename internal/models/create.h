#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <source_location>
#include <span>

#include "internal/models/base_record.h"
#include "internal/models/cluster_configs.h"
#include "internal/models/user.h"
#include "platform/error/error.h"
#include "platform/orm/orm.h"

// How records reach their tables: the insert statements and the create of a User with its
// clusters in one transaction. Identifiers are always double-quoted; values are always bound
// parameters "$1", "$2", ... in the order of the columns.
namespace models {

// Sets an unset CreatedAt and an unset UpdatedAt of `record` to `now`; set times stay.
void FillTimes(BaseRecord& record, Timestamp now);

// The insert of `user`'s row: the columns created_at, updated_at, deleted_at, username,
// password and raw_kube_config, then id when the user's ID is not 0, returning "id".
platform::orm::Statement UserInsert(const User& user);

// One insert of every entry of `clusters` (not empty), one row of values per entry in order:
// the columns created_at, updated_at, deleted_at, name, server, context, user and user_id,
// then id when some entry has a non-zero ID (DEFAULT in the rows of entries with ID 0); a
// conflict on "id" updates "user_id"; returning "id".
platform::orm::Statement ClusterInsert(std::span<const ClusterConfig> clusters);

// Creates `user` and its Clusters on one pooled connection of `db`: "begin" (when it fails
// the statements run without a transaction and the failure is not reported), one clock read
// for the user's unset times, the user insert, whose returned id becomes the user's ID; when
// it has clusters, their UserID set to it, one more clock read for their unset times, the
// cluster insert, whose returned ids become theirs in order; then "commit", or "rollback"
// once a step failed. Each insert is one operation of `db` for its diagnostics, issued at
// `location`.
//
// On failure returns the first error with the texts of later ones appended after "; ", and
// the IDs of the user and its clusters are as they were before the call; the times filled
// in stay. The user must not be touched by anyone else until the create has returned.
[[nodiscard]] boost::asio::awaitable<std::expected<void, platform::Error>> Create(
    platform::orm::DB& db, User& user, std::source_location location);

}  // namespace models
