#pragma once

#include <atomic>
#include <boost/intrusive/list.hpp>
#include <cstddef>
#include <functional>
#include <vector>

#include "platform/http/connection.h"

namespace platform::http::detail {

// The server's open connections, for a drain. A count over all I/O threads tells when the last
// one has closed; a list per I/O thread, touched only by that thread, reaches the connections
// it serves. A drain that has begun ends, with one call of `drained` or more, once the count is
// zero.
class ConnectionSet {
 public:
  ConnectionSet(size_t threads, std::function<void()> drained);
  ConnectionSet(const ConnectionSet&) = delete;
  ConnectionSet& operator=(const ConnectionSet&) = delete;

  // Counts a connection in, and out once it is closed. Any thread.
  void Opened() { open_.fetch_add(1); }
  void Closed();
  // Lists a running connection of I/O thread `thread`, on that thread. It stays listed until it
  // is destroyed.
  void List(Connection& connection, size_t thread) { threads_[thread].push_back(connection); }

  // Starts the drain (on the acceptor's thread, after the acceptor has closed). With no
  // connection open, calls `drained` at once.
  void BeginDrain();
  bool Draining() const { return draining_.load(); }
  // Tells each connection listed on I/O thread `thread` to drain; on that thread.
  void DrainThread(size_t thread);

 private:
  using ThreadList = boost::intrusive::list<
      Connection, boost::intrusive::constant_time_size<false>,
      boost::intrusive::member_hook<Connection, ConnectionHook, &Connection::hook_>>;

  const std::function<void()> drained_;
  std::atomic<size_t> open_ = 0;
  std::atomic<bool> draining_ = false;
  std::vector<ThreadList> threads_;
};

}  // namespace platform::http::detail
