#include "platform/orm/pool.h"

namespace platform::orm {

Lease::~Lease() {
  if (!connection_ || !connection_->Reusable()) return;
  std::lock_guard lock(home_->mutex);
  if (home_->idle.size() < home_->maxIdle) home_->idle.push_back(std::move(connection_));
}

Pool::Pool(pq::Config config, size_t maxIdle)
    : config_(std::move(config)), home_(std::make_shared<Lease::Home>(maxIdle)) {}

boost::asio::awaitable<std::expected<Lease, Error>> Pool::Acquire() {
  while (true) {
    std::unique_ptr<pq::Connection> idle;
    {
      std::lock_guard lock(home_->mutex);
      if (home_->idle.empty()) break;
      idle = std::move(home_->idle.back());
      home_->idle.pop_back();
    }
    // Checked outside the lock: it reads from the socket. A broken one is closed right here.
    if (idle->Reusable()) co_return Lease(std::move(idle), home_);
  }
  std::expected<std::unique_ptr<pq::Connection>, Error> opened =
      co_await pq::Connection::Connect(config_);
  if (!opened) co_return std::unexpected(opened.error());
  co_return Lease(std::move(*opened), home_);
}

size_t Pool::IdleCount() const {
  std::lock_guard lock(home_->mutex);
  return home_->idle.size();
}

}  // namespace platform::orm
