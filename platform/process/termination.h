#pragma once

#include <boost/asio/io_context.hpp>
#include <expected>
#include <functional>
#include <memory>

#include "platform/error/error.h"

namespace platform::process {

// Watches the process's termination requests, SIGTERM and SIGINT, in place of their default
// action (which a process that is PID 1 of its namespace does not have). The first request
// calls `onFirst` on the thread that runs `context`. A second ends the process at once, from
// the signal handler itself, with exit status 128 + the signal's number, whatever its threads
// are doing (all of them may be blocked in a log write). One watch at a time per process; it
// keeps the requests from the moment it is made until it is destroyed, when their default
// action returns.
class TerminationWatch {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<TerminationWatch>, platform::Error> Start(
      boost::asio::io_context& context, std::function<void()> onFirst);
  ~TerminationWatch();
  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;

 private:
  struct Waiter;
  explicit TerminationWatch(std::shared_ptr<Waiter> waiter) : waiter_(std::move(waiter)) {}

  std::shared_ptr<Waiter> waiter_;
};

}  // namespace platform::process
