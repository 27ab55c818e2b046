#include "platform/pq/detail/registration.h"

#include <atomic>
#include <mutex>

namespace platform::pq::detail {

namespace asio = boost::asio;

// The registrations made with one io_context, shared by the io_context's Keeper and the
// Registration objects that hold one: it outlives the io_context, and once that is gone it
// holds nothing and is closed.
class Registry {
 public:
  explicit Registry(asio::execution_context& context) : context_(&context) {}

  // Whether this is the live registry of `context`, which runs the caller. Another io_context
  // may later sit where a destroyed one was: its registry is then closed.
  bool Serves(const asio::execution_context& context) const {
    return context_ == &context && open_.load(std::memory_order_acquire);
  }

  std::list<SocketWait>::iterator Add(const asio::any_io_executor& executor, int fd) {
    std::lock_guard lock(mutex_);
    sockets_.emplace_front(executor, fd);
    return sockets_.begin();
  }

  // Releases `socket` unless the io_context has released it already.
  void Remove(std::list<SocketWait>::iterator socket) {
    std::list<SocketWait> removed;
    {
      std::lock_guard lock(mutex_);
      if (!open_.load(std::memory_order_relaxed)) return;
      removed.splice(removed.begin(), sockets_, socket);
    }
  }

  // Releases every registration: the io_context is being destroyed.
  void Close() {
    std::list<SocketWait> released;
    {
      std::lock_guard lock(mutex_);
      open_.store(false, std::memory_order_release);
      released.swap(sockets_);
    }
    // Released outside the lock: a wait abandoned with its socket may end the operation that
    // waited, and with it a connection that releases its registration here.
  }

 private:
  // Compared only: it may be gone.
  const asio::execution_context* const context_;
  std::mutex mutex_;
  std::atomic<bool> open_ = true;  // written under mutex_
  std::list<SocketWait> sockets_;  // guarded by mutex_
};

namespace {

// Releases the registrations made with its io_context when that io_context shuts down, before any
// of its services (the reactor among them) is destroyed.
class Keeper : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit Keeper(asio::execution_context& context)
      : service(context), registry(std::make_shared<Registry>(context)) {}

  const std::shared_ptr<Registry> registry;

 private:
  void shutdown() override { registry->Close(); }
};

}  // namespace

SocketWait& Registration::On(const asio::any_io_executor& executor, int fd) {
  asio::execution_context& context = asio::query(executor, asio::execution::context);
  if (registry_ && registry_->Serves(context) && socket_->Fd() == fd) return *socket_;
  Release();
  std::shared_ptr<Registry> registry = asio::use_service<Keeper>(context).registry;
  socket_ = registry->Add(executor, fd);
  registry_ = std::move(registry);
  return *socket_;
}

void Registration::Release() {
  if (!registry_) return;
  std::shared_ptr<Registry> registry = std::move(registry_);
  registry->Remove(socket_);
}

}  // namespace platform::pq::detail
