// Counts and lists the server's connections, so that a drain reaches each and ends with the
// last.
#include "platform/http/connection_set.h"

namespace platform::http::detail {

ConnectionSet::ConnectionSet(size_t threads, std::function<void()> drained)
    : drained_(std::move(drained)), threads_(threads) {}

void ConnectionSet::Closed() {
  // The drain and the last close may meet from two threads: whichever comes second sees both.
  if (open_.fetch_sub(1) == 1 && draining_.load()) drained_();
}

void ConnectionSet::BeginDrain() {
  draining_.store(true);
  if (open_.load() == 0) drained_();
}

void ConnectionSet::DrainThread(size_t thread) {
  // A connection that ends at once unlinks itself later, when it is destroyed, not here.
  for (Connection& connection : threads_[thread]) connection.Drain();
}

}  // namespace platform::http::detail
