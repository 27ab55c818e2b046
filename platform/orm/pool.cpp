#include "platform/orm/pool.h"

#include <algorithm>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::orm {
namespace {

namespace asio = boost::asio;
using Claimed = std::unique_ptr<pq::Connection>;

// A suspended Acquire: the executor of its coroutine and how to resume it.
struct Waiter {
  asio::any_io_executor executor;
  asio::any_completion_handler<void(Claimed)> resume;
};

// Resumes `waiter` with `claimed` on its own executor, never inside the caller.
void Post(Waiter waiter, Claimed claimed) {
  asio::post(waiter.executor, asio::append(std::move(waiter.resume), std::move(claimed)));
}

}  // namespace

// What the pool and its leases share. Every place counted in `open` is a connection on lease,
// an idle one, or one being opened.
//
// An idle connection may still be registered with the io_context of its last lease, which a
// lease there reuses. Such a registration is released under `mutex`: by the next lease when it
// runs elsewhere, and by that io_context's Parking service when the io_context goes, so it
// never outlives its io_context.
struct Lease::Home {
  explicit Home(size_t maxOpen) : maxOpen(maxOpen) {}

  // Hands `connection` (null: only its place) to the longest waiting operation, or keeps it
  // idle, or frees its place.
  void GiveBack(Claimed connection) {
    std::unique_lock lock(mutex);
    if (!waiters.empty()) {
      Waiter next = std::move(waiters.front());
      waiters.pop_front();
      // In transit the connection belongs to no io_context: it goes unregistered.
      if (connection) connection->ReleaseRegistration();
      lock.unlock();
      Post(std::move(next), std::move(connection));
      return;
    }
    if (connection) {
      idle.push_back(std::move(connection));
    } else {
      --open;
    }
  }

  // The most recently returned idle connection, preferring one still registered with
  // `context`, or else a free place (null), taken from the pool; nullopt when every place is
  // taken. The caller holds `mutex`.
  std::optional<Claimed> TakeLocked(asio::execution_context& context) {
    if (!idle.empty()) {
      auto registered = std::find_if(idle.rbegin(), idle.rend(), [&](const Claimed& connection) {
        return connection->RegisteredWith() == &context;
      });
      auto taken = registered != idle.rend() ? std::prev(registered.base()) : std::prev(idle.end());
      Claimed connection = std::move(*taken);
      idle.erase(taken);
      KeepOnly(*connection, context);
      return connection;
    }
    if (open < maxOpen) {
      ++open;
      return Claimed();
    }
    return std::nullopt;
  }

  // Releases the registrations that idle connections hold with `context`, which is going.
  void Forget(asio::execution_context& context) {
    std::lock_guard lock(mutex);
    for (Claimed& connection : idle) {
      if (connection->RegisteredWith() == &context) connection->ReleaseRegistration();
    }
  }

  // Releases `connection`'s registration unless it is with `context`. The caller holds
  // `mutex`, so the io_context of that registration still exists.
  static void KeepOnly(pq::Connection& connection, asio::execution_context& context) {
    asio::execution_context* registered = connection.RegisteredWith();
    if (registered != nullptr && registered != &context) connection.ReleaseRegistration();
  }

  const size_t maxOpen;
  std::mutex mutex;
  std::vector<Claimed> idle;   // guarded by mutex
  size_t open = 0;             // guarded by mutex
  std::deque<Waiter> waiters;  // guarded by mutex
};

namespace {

// The pools whose idle connections may be registered with one io_context: when it is
// destroyed, they release those registrations first.
class Parking : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit Parking(asio::execution_context& context) : service(context) {}

  void Watch(const std::shared_ptr<Lease::Home>& home) {
    std::lock_guard lock(mutex_);
    std::erase_if(homes_, [](const std::weak_ptr<Lease::Home>& gone) { return gone.expired(); });
    for (const std::weak_ptr<Lease::Home>& watched : homes_) {
      if (!watched.owner_before(home) && !home.owner_before(watched)) return;
    }
    homes_.push_back(home);
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<Lease::Home>> homes;
    {
      std::lock_guard lock(mutex_);
      homes.swap(homes_);
    }
    for (const std::weak_ptr<Lease::Home>& watched : homes) {
      if (std::shared_ptr<Lease::Home> home = watched.lock()) home->Forget(context());
    }
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<Lease::Home>> homes_;  // guarded by mutex_
};

}  // namespace

namespace {

// Starts a claim on `home` for a coroutine on `executor`, completing it with an idle
// connection or a free place, or queueing it until one is given back.
struct Claim {
  std::shared_ptr<Lease::Home> home;
  asio::any_io_executor executor;

  void operator()(asio::any_completion_handler<void(Claimed)> resume) const {
    Waiter self{executor, std::move(resume)};
    std::unique_lock lock(home->mutex);
    std::optional<Claimed> taken =
        home->TakeLocked(asio::query(executor, asio::execution::context));
    if (!taken) {
      home->waiters.push_back(std::move(self));
      return;
    }
    lock.unlock();
    Post(std::move(self), std::move(*taken));
  }
};

}  // namespace

Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    GiveBack();
    connection_ = std::move(other.connection_);
    home_ = std::move(other.home_);
  }
  return *this;
}

void Lease::GiveBack() noexcept {
  if (!home_) return;
  if (connection_) {
    // The registration stays with this lease's io_context for the next lease there.
    connection_->ParkLease();
    // Whether the server ended the session since is left to the next Acquire, which looks
    // before it hands the connection out: one system call per lease fewer.
    if (!connection_->Idle()) {
      connection_.reset();
    } else if (asio::execution_context* context = connection_->RegisteredWith()) {
      asio::use_service<Parking>(*context).Watch(home_);
    }
  }
  std::shared_ptr<Home> home = std::move(home_);
  home->GiveBack(std::move(connection_));
}

Pool::Pool(pq::Config config, size_t maxOpen)
    : config_(std::move(config)), home_(std::make_shared<Lease::Home>(maxOpen)) {}

asio::awaitable<std::expected<Lease, Error>> Pool::Acquire() {
  // An idle connection, or null for a place to open one in: at once when there is one, which
  // is the common case and costs no trip through the scheduler; otherwise suspended until one
  // is given back. The initiation is a named object built outside any co_await expression:
  // GCC 12 miscounts objects captured or aggregated inside one.
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  std::optional<Claimed> taken;
  {
    std::lock_guard lock(home_->mutex);
    taken = home_->TakeLocked(asio::query(executor, asio::execution::context));
  }
  Claimed claimed;
  if (taken) {
    claimed = std::move(*taken);
  } else {
    Claim claim{home_, executor};
    claimed = co_await asio::async_initiate<decltype(asio::use_awaitable), void(Claimed)>(
        claim, asio::use_awaitable);
  }
  // Checked outside the lock: it reads from the socket. A broken one leaves its place to a
  // new connection.
  if (claimed && claimed->Reusable()) co_return Lease(std::move(claimed), home_);
  claimed.reset();
  std::expected<Claimed, Error> opened = co_await pq::Connection::Connect(config_);
  if (!opened) {
    home_->GiveBack(nullptr);
    co_return std::unexpected(opened.error());
  }
  co_return Lease(std::move(*opened), home_);
}

size_t Pool::IdleCount() const {
  std::lock_guard lock(home_->mutex);
  return home_->idle.size();
}

size_t Pool::OpenCount() const {
  std::lock_guard lock(home_->mutex);
  return home_->open;
}

}  // namespace platform::orm
