/*
 * Inserts a user and then its clusters inside one transaction. The reader passed with each query
 * writes the returned keys into the caller's records, which is how the user's new ID is there when
 * the cluster statement is built. Records change while the transaction is still open, so the IDs
 * are saved before it starts and put back if it fails.
 */
#include "internal/queries/queries.h"

#include <source_location>
#include <span>
#include <string>
#include <vector>

#include "internal/queries/insert.h"

namespace queries {
namespace {

namespace asio = boost::asio;
namespace orm = platform::orm;
using platform::Error;

// Sets the ID of each of `records`, in order, to the key in the first column of the matching
// row of an insert's returned `rows`; or the error of a missing or unreadable key, with no ID
// changed.
template <class Record>
std::expected<void, Error> ReadKeys(const orm::Rows& rows, std::span<Record> records) {
  if (rows.Rows() < static_cast<int>(records.size())) {
    return std::unexpected(Error("insert returned " + std::to_string(rows.Rows()) + " rows for " +
                                 std::to_string(records.size()) + " records"));
  }
  // Collected apart from the records: if row 0 reads well and row 1 does not, record 0 must still
  // have its old ID.
  std::vector<uint64_t> keys;
  keys.reserve(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    std::expected<uint64_t, Error> key = rows.Uint64(static_cast<int>(i), 0);
    if (!key) return std::unexpected(key.error());
    keys.push_back(*key);
  }
  for (size_t i = 0; i < records.size(); ++i) records[i].ID = keys[i];
  return {};
}

models::Timestamp Now() { return orm::Time::Now().At(); }

}  // namespace

asio::awaitable<std::expected<models::User*, Error>> CreateUser(orm::DB& db, models::User& user) {
  // Saved by value, because a failing cluster insert comes after readUserID has already replaced
  // the user's ID.
  const uint64_t userID = user.ID;
  std::vector<uint64_t> clusterIDs;
  for (const models::ClusterConfig& cluster : user.Clusters) clusterIDs.push_back(cluster.ID);

  const orm::Transaction::Read readUserID = [&](orm::Rows rows) {
    return ReadKeys(rows, std::span(&user, 1));
  };
  const orm::Transaction::Read readClusterIDs = [&](orm::Rows rows) {
    return ReadKeys(rows, std::span(user.Clusters));
  };
  const orm::DB::Work create =
      [&](orm::Transaction& transaction) -> asio::awaitable<std::expected<void, Error>> {
    FillTimes(user, Now());
    orm::Statement userInsert = UserInsert(user);
    std::expected<void, Error> inserted =
        co_await transaction.Query(std::move(userInsert), readUserID);
    // Covers both a failed user insert and a finished create without clusters.
    if (!inserted || user.Clusters.empty()) co_return inserted;

    // Must come after the user insert has been awaited and before ClusterInsert reads the records.
    for (models::ClusterConfig& cluster : user.Clusters) cluster.UserID = user.ID;
    const models::Timestamp now = Now();
    for (models::ClusterConfig& cluster : user.Clusters) FillTimes(cluster, now);
    orm::Statement clusterInsert = ClusterInsert(user.Clusters);
    co_return co_await transaction.Query(std::move(clusterInsert), readClusterIDs);
  };
  std::expected<void, Error> created =
      co_await db.Transact(create, std::source_location::current());
  if (!created) {
    user.ID = userID;
    for (size_t i = 0; i < clusterIDs.size(); ++i) user.Clusters[i].ID = clusterIDs[i];
    co_return std::unexpected(created.error());
  }
  co_return &user;
}

}  // namespace queries
