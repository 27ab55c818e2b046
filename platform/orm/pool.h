#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution_context.hpp>
#include <cstddef>
#include <expected>
#include <memory>

#include "platform/error/error.h"
#include "platform/pq/config.h"
#include "platform/pq/connection.h"

namespace platform::orm {

class Pool;

// A connection borrowed from a Pool for one operation. On destruction it goes back to the pool
// (to a waiting operation first) when it is still reusable as far as libpq knows: connected,
// outside any transaction (pq::Connection::Idle). Otherwise it is closed and its place goes
// back. Move-only; assigning to a lease first gives its own connection back. A lease belongs to
// the coroutine that acquired it, one operation at a time, and may end on any thread.
class Lease {
 public:
  struct Home;

  Lease(Lease&&) noexcept = default;
  Lease& operator=(Lease&& other) noexcept;
  ~Lease() { GiveBack(); }

  pq::Connection& Connection() { return *connection_; }

 private:
  friend class Pool;

  // `connection`, acquired for a coroutine on `context`, to be given back to `home`.
  Lease(std::unique_ptr<pq::Connection> connection, std::shared_ptr<Home> home,
        const boost::asio::execution_context& context)
      : connection_(std::move(connection)), home_(std::move(home)), context_(&context) {}

  // Hands the connection back, or closes it when it is no longer reusable. Leaves this lease
  // empty, as a moved-from one.
  void GiveBack() noexcept;

  std::unique_ptr<pq::Connection> connection_;
  std::shared_ptr<Home> home_;
  // Where the lease was acquired; compared only, never used.
  const boost::asio::execution_context* context_ = nullptr;
};

// Up to `maxOpen` connections to one server, safe for concurrent use from any thread. A
// connection is opened only when an operation needs one and none is idle; idle ones are
// reused, most recently returned first, and first of all one whose last lease was acquired on
// the caller's io_context, as its socket is likely still registered there; one found broken is
// closed, never handed out. When `maxOpen` are out, an operation waits (suspended, not blocking its
// thread) for the next one given back. Leases may outlive the Pool.
class Pool {
 public:
  static constexpr size_t kMaxOpen = 64;

  explicit Pool(pq::Config config, size_t maxOpen = kMaxOpen);

  // A connection of its own for the calling operation, opened on the caller's executor when
  // needed. The error is the connection failure text.
  [[nodiscard]] boost::asio::awaitable<std::expected<Lease, Error>> Acquire();
  size_t IdleCount() const;
  size_t OpenCount() const;

 private:
  const pq::Config config_;
  std::shared_ptr<Lease::Home> home_;
};

}  // namespace platform::orm
