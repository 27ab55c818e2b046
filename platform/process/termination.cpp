// Turns termination requests into a call on an I/O thread, through an eventfd that the signal
// handler writes: the one thing a handler may safely do besides ending the process.
#include "platform/process/termination.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace platform::process {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};

// Shared with the handler, which may run on any thread at any moment.
std::atomic<int> wakeFd = -1;
std::atomic<bool> requested = false;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "a signal handler may use only lock-free atomics");

extern "C" void onTermination(int signal) {
  // The exchange lets exactly one signal count as the first, even when two threads run the handler
  // together. A later SIGTERM (15) exits with 143.
  if (requested.exchange(true)) ::_exit(128 + signal);
  // The handler may interrupt code that is about to read errno, so the write must not change it.
  int saved = errno;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(wakeFd.load(), &one, sizeof one);
  errno = saved;
}

platform::Error systemError(const char* step) {
  return platform::Error(std::string(step) + ": " + std::strerror(errno));
}

void restoreDefaults() {
  for (int signal : kSignals) ::signal(signal, SIG_DFL);
}

}  // namespace

struct TerminationWatch::Waiter {
  Waiter(boost::asio::io_context& context, int fd) : descriptor(context, fd) {}
  boost::asio::posix::stream_descriptor descriptor;  // owns the eventfd
};

std::expected<std::unique_ptr<TerminationWatch>, platform::Error> TerminationWatch::Start(
    boost::asio::io_context& context, std::function<void()> onFirst) {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return std::unexpected(systemError("eventfd"));
  std::shared_ptr<Waiter> waiter;
  try {
    // Until the descriptor is constructed the eventfd belongs to this function, which closes it on
    // a throw; afterwards the Waiter does.
    waiter = std::make_shared<Waiter>(context, fd);
  } catch (const std::exception& e) {
    ::close(fd);
    return std::unexpected(platform::Error(std::string("termination watch: ") + e.what()));
  }
  // Both are set before the handlers are installed, since a signal may arrive right after
  // sigaction and needs a cleared flag and the new eventfd.
  requested.store(false);
  wakeFd.store(fd);
  struct sigaction action {};
  action.sa_handler = onTermination;
  // System calls that the signal interrupts are resumed where the kernel allows it, instead of
  // failing with EINTR.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) {
    if (::sigaction(signal, &action, nullptr) != 0) {
      platform::Error error = systemError("sigaction");
      restoreDefaults();
      return std::unexpected(error);
    }
  }
  // A signal that came since sigaction has left the eventfd readable, so this wait still sees it.
  // The lambda's copy of the waiter keeps the descriptor alive until the handler has run, even if
  // the watch is destroyed first.
  waiter->descriptor.async_wait(
      boost::asio::posix::descriptor_base::wait_read,
      [waiter, onFirst = std::move(onFirst)](const boost::system::error_code& ec) {
        if (!ec) onFirst();
      });
  return std::unique_ptr<TerminationWatch>(new TerminationWatch(std::move(waiter)));
}

TerminationWatch::~TerminationWatch() {
  // Defaults come back before the wait is cancelled, so a signal from here on ends the process
  // rather than writing to an eventfd that nothing watches. The cancelled wait completes with an
  // error, which skips onFirst.
  restoreDefaults();
  boost::system::error_code ignored;
  waiter_->descriptor.cancel(ignored);
}

}  // namespace platform::process
