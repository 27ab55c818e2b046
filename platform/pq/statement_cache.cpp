/*
 * Finds a prepared statement's name through a hash map that points into a list ordered by last
 * use. The map's keys view the text held in the list's entries, so an entry joins the list before
 * the map and leaves the map first. Insert checks no limit: callers make room with EvictForInsert
 * beforehand.
 */
#include "platform/pq/statement_cache.h"

namespace platform::pq {

std::optional<std::string> StatementCache::Find(std::string_view sql) {
  auto found = byText_.find(sql);
  if (found == byText_.end()) return std::nullopt;
  // Splicing relinks the node without moving its entry, so the map's key and iterator stay valid.
  recency_.splice(recency_.begin(), recency_, found->second);
  return found->second->name;
}

std::optional<std::string> StatementCache::EvictForInsert() {
  if (byText_.size() < capacity_ || recency_.empty()) return std::nullopt;
  std::string name = std::move(recency_.back().name);
  byText_.erase(recency_.back().sql);
  recency_.pop_back();
  return name;
}

std::string StatementCache::NewName() {
  // Appended rather than `"s" + std::to_string(...)`: GCC 12 at -O3 warns falsely of
  // overlapping memcpy in operator+(const char*, string&&) (GCC bug 105329, -Wrestrict).
  std::string name = "s";
  name += std::to_string(nextName_++);
  return name;
}

void StatementCache::Insert(std::string sql, std::string name) {
  recency_.push_front(Entry{std::move(sql), std::move(name)});
  byText_.emplace(recency_.front().sql, recency_.begin());
}

void StatementCache::Erase(std::string_view sql) {
  auto found = byText_.find(sql);
  if (found == byText_.end()) return;
  // Copied out first, because erasing the map element invalidates `found`.
  std::list<Entry>::iterator entry = found->second;
  byText_.erase(found);
  recency_.erase(entry);
}

}  // namespace platform::pq
