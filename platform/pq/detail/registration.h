#pragma once

// A fast path: kept between round trips, the registration saves registering and releasing the
// socket on every one: 13.3 system calls per CreateUser instead of 22.3 at one client, 12.8
// instead of 21.7 at 16 (strace -f -c of bench/orm's orm_bench, same run).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <list>
#include <memory>

#include "platform/pq/detail/socket_wait.h"

namespace platform::pq::detail {

class Registry;

// The registration of one connection's socket with the io_context of the connection's latest
// round trip, kept between round trips (and so between the leases of a pool), so that a run of
// them on one io_context registers the socket once. It is released when a round trip comes from
// another io_context (which registers it there), on Release (for a socket libpq closed, whose
// number the next socket opened may get), on destruction, and when that io_context is
// destroyed, whichever comes first: no registration outlives its io_context. Belongs to one
// connection, so one call at a time; the calls may come from any thread.
class Registration {
 public:
  Registration() = default;
  ~Registration() { Release(); }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  // `fd` registered with the io_context of `executor`, which runs the caller: the kept
  // registration when it is there and names `fd`, otherwise a new one made there once the kept
  // one is released. Valid until the next call.
  SocketWait& On(const boost::asio::any_io_executor& executor, int fd);
  // Releases the registration, if any (the socket stays open: libpq owns it).
  void Release();

 private:
  // The registrations of the io_context registered with; null when there is none.
  std::shared_ptr<Registry> registry_;
  // Ours among them, valid while registry_ is set and still open.
  std::list<SocketWait>::iterator socket_;
};

}  // namespace platform::pq::detail
