#pragma once

#include <span>

#include "internal/models/base_record.h"
#include "internal/models/cluster_configs.h"
#include "internal/models/user.h"
#include "platform/orm/orm.h"

// The insert statements of the records, built from their table mapping (platform/orm/mapping.h).
// Identifiers are always double-quoted; values are always bound parameters "$1", "$2", ... in
// the order of the columns.
namespace queries {

// Sets an unset CreatedAt and an unset UpdatedAt of `record` to `now`; set times stay.
void FillTimes(models::BaseRecord& record, models::Timestamp now);

// The insert of `user`'s row: the columns created_at, updated_at, deleted_at, username,
// password and raw_kube_config, then id when the user's ID is not 0, returning "id".
platform::orm::Statement UserInsert(const models::User& user);

// One insert of every entry of `clusters` (not empty), one row of values per entry in order:
// the columns created_at, updated_at, deleted_at, name, server, context, user and user_id,
// then id when some entry has a non-zero ID (DEFAULT in the rows of entries with ID 0); a
// conflict on "id" updates "user_id"; returning "id".
platform::orm::Statement ClusterInsert(std::span<const models::ClusterConfig> clusters);

}  // namespace queries
