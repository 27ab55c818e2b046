#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/error/error.h"
#include "platform/pq/config.h"
#include "platform/pq/connection.h"

namespace platform::orm {

class Pool;

// A connection borrowed from a Pool for one operation. On destruction it goes back to the pool
// when it is still reusable (connected, outside any transaction) and the pool has room for
// it; otherwise it is closed. Move-only.
class Lease {
 public:
  Lease(Lease&&) noexcept = default;
  Lease& operator=(Lease&&) noexcept = default;
  ~Lease();

  pq::Connection& Connection() { return *connection_; }

 private:
  friend class Pool;
  struct Home;
  Lease(std::unique_ptr<pq::Connection> connection, std::shared_ptr<Home> home)
      : connection_(std::move(connection)), home_(std::move(home)) {}

  std::unique_ptr<pq::Connection> connection_;
  std::shared_ptr<Home> home_;
};

// Connections to one server, safe for concurrent use. A connection is opened only when an
// operation needs one and none is idle; idle ones are reused, most recently returned first, and
// one that turns out broken is closed, never handed out. Leases may outlive the Pool.
class Pool {
 public:
  static constexpr size_t kMaxIdle = 64;

  explicit Pool(pq::Config config, size_t maxIdle = kMaxIdle);

  // An idle connection, or a new one (awaited on the caller's executor). The error is the
  // connection failure text.
  [[nodiscard]] boost::asio::awaitable<std::expected<Lease, Error>> Acquire();
  size_t IdleCount() const;

 private:
  const pq::Config config_;
  std::shared_ptr<Lease::Home> home_;
};

struct Lease::Home {
  explicit Home(size_t maxIdle) : maxIdle(maxIdle) {}
  const size_t maxIdle;
  std::mutex mutex;
  std::vector<std::unique_ptr<pq::Connection>> idle;  // guarded by mutex
};

}  // namespace platform::orm
