/*
 * Implements a bound AF_UNIX datagram socket that tests read as a service manager would. The
 * constructor picks a unique name, turns it into a socket address and binds it; a failing step
 * throws with the text of errno. Receive then polls and reads one datagram, and the destructor
 * removes the folder of a path socket.
 */
#include "platform/systemd/test_support.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace platform::systemd::testing {
namespace {

// Reads errno, so it must be called before anything else can change it.
[[noreturn]] void Throw(std::string_view step) {
  throw std::runtime_error(std::string(step) + ": " + std::strerror(errno));
}

// Abstract names have no folder to make them unique: the process id and a counter do.
std::string FreshAbstractName() {
  static std::atomic<int> counter{0};
  return "@vantrel-notify-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

}  // namespace

NotifyReceiver::NotifyReceiver(Kind kind) : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
  if (fd_.Get() < 0) Throw("socket");
  if (kind == Kind::kPath) {
    // A writable array, since mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/vantrel-notify-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) Throw("mkdtemp");
    dir_ = pattern;
    name_ = dir_ + "/notify";
  } else {
    name_ = FreshAbstractName();
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name_.data(), name_.size());
  if (kind == Kind::kAbstract) address.sun_path[0] = '\0';
  // Counts the name's bytes exactly, because every byte within the length is part of an abstract
  // name.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
  if (::bind(fd_.Get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    // The destructor does not run when the constructor throws, so the folder is removed here;
    // errno is kept across that removal for Throw.
    const int error = errno;
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
    errno = error;
    Throw("bind " + name_);
  }
}

NotifyReceiver::~NotifyReceiver() {
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

std::optional<std::string> NotifyReceiver::Receive(std::chrono::milliseconds timeout) const {
  pollfd ready{.fd = fd_.Get(), .events = POLLIN, .revents = 0};
  if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
  char datagram[4096];
  const ssize_t n = ::recv(fd_.Get(), datagram, sizeof datagram, MSG_DONTWAIT);
  // An empty datagram gives n = 0 and so an empty string, not nullopt.
  if (n < 0) return std::nullopt;
  return std::string(datagram, static_cast<size_t>(n));
}

}  // namespace platform::systemd::testing
