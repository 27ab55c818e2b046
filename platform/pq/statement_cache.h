#pragma once

#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace platform::pq {

// The names of the statements prepared on one connection, by statement text, keeping the
// `capacity` most recently used. Not thread-safe: it belongs to its connection.
class StatementCache {
 public:
  static constexpr size_t kCapacity = 512;

  explicit StatementCache(size_t capacity = kCapacity) : capacity_(capacity) {}

  // The name `sql` was prepared under, now the most recently used; nullopt when not cached.
  std::optional<std::string> Find(std::string_view sql);
  // The name of the least recently used statement, removed from the cache, when the cache is
  // full (so the caller deallocates it before preparing another); nullopt otherwise.
  std::optional<std::string> EvictForInsert();
  // A name never handed out before on this connection.
  std::string NewName();
  // Records that `sql` is now prepared as `name`, the most recently used.
  void Insert(std::string sql, std::string name);
  // Forgets `sql`, if cached: its preparation failed, so its name stands for nothing.
  void Erase(std::string_view sql);
  size_t Size() const { return byText_.size(); }

 private:
  struct Entry {
    std::string sql;
    std::string name;
  };

  const size_t capacity_;
  std::list<Entry> recency_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> byText_;  // keys in recency_
  unsigned long long nextName_ = 1;
};

}  // namespace platform::pq
