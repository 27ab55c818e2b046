#include "platform/orm/pool.h"

#include <algorithm>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/async_result.hpp>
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

// An idle connection and the io_context its last lease was acquired on (compared only).
struct Idle {
  Claimed connection;
  const asio::execution_context* context;
};

}  // namespace

// What the pool and its leases share. Every place counted in `open` is a connection on lease,
// an idle one, or one being opened.
struct Lease::Home {
  explicit Home(size_t maxOpen) : maxOpen(maxOpen) {}

  // Hands `connection` (null: only its place), last leased on `context`, to the longest
  // waiting operation, or keeps it idle, or frees its place.
  void GiveBack(Claimed connection, const asio::execution_context* context) {
    std::unique_lock lock(mutex);
    if (!waiters.empty()) {
      Waiter next = std::move(waiters.front());
      waiters.pop_front();
      lock.unlock();
      Post(std::move(next), std::move(connection));
      return;
    }
    if (connection) {
      idle.push_back({std::move(connection), context});
    } else {
      --open;
    }
  }

  // The most recently returned idle connection, preferring one last leased on `context`, or
  // else a free place (null), taken from the pool; nullopt when every place is taken. The
  // caller holds `mutex`.
  std::optional<Claimed> TakeLocked(const asio::execution_context& context) {
    if (!idle.empty()) {
      auto local = std::find_if(idle.rbegin(), idle.rend(),
                                [&](const Idle& entry) { return entry.context == &context; });
      auto taken = local != idle.rend() ? std::prev(local.base()) : std::prev(idle.end());
      Claimed connection = std::move(taken->connection);
      idle.erase(taken);
      return connection;
    }
    if (open < maxOpen) {
      ++open;
      return Claimed();
    }
    return std::nullopt;
  }

  const size_t maxOpen;
  std::mutex mutex;
  std::vector<Idle> idle;      // guarded by mutex
  size_t open = 0;             // guarded by mutex
  std::deque<Waiter> waiters;  // guarded by mutex
};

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
    context_ = other.context_;
  }
  return *this;
}

void Lease::GiveBack() noexcept {
  if (!home_) return;
  // Whether the server ended the session since is left to the next Acquire, which looks
  // before it hands the connection out: one system call per lease fewer.
  if (connection_ && !connection_->Idle()) connection_.reset();
  std::shared_ptr<Home> home = std::move(home_);
  home->GiveBack(std::move(connection_), context_);
}

Pool::Pool(pq::Config config, size_t maxOpen)
    : config_(std::move(config)), home_(std::make_shared<Lease::Home>(maxOpen)) {}

asio::awaitable<std::expected<Lease, Error>> Pool::Acquire() {
  // An idle connection, or null for a place to open one in: at once when there is one, which
  // is the common case and costs no trip through the scheduler; otherwise suspended until one
  // is given back. The initiation is a named object built outside any co_await expression:
  // GCC 12 miscounts objects captured or aggregated inside one.
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  const asio::execution_context& context = asio::query(executor, asio::execution::context);
  std::optional<Claimed> taken;
  {
    std::lock_guard lock(home_->mutex);
    taken = home_->TakeLocked(context);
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
  if (claimed && claimed->Reusable()) co_return Lease(std::move(claimed), home_, context);
  claimed.reset();
  std::expected<Claimed, Error> opened = co_await pq::Connection::Connect(config_);
  if (!opened) {
    home_->GiveBack(nullptr, nullptr);
    co_return std::unexpected(opened.error());
  }
  co_return Lease(std::move(*opened), home_, context);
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
