#include "platform/systemd/notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform::systemd {
namespace {

constexpr char kVariable[] = "NOTIFY_SOCKET";

platform::Error NotifyError(std::string_view socketName, std::string_view problem) {
  std::string text(kVariable);
  text += '=';
  text += socketName;
  text += ": ";
  text += problem;
  return platform::Error(std::move(text));
}

// The socket address that `socketName` names, and the length of its significant part.
struct Address {
  sockaddr_un address{};
  socklen_t length = 0;
};

std::expected<Address, platform::Error> AddressOf(std::string_view socketName) {
  if (!socketName.starts_with('/') && !socketName.starts_with('@')) {
    return std::unexpected(
        NotifyError(socketName, "neither an absolute path nor an abstract name"));
  }
  Address result;
  result.address.sun_family = AF_UNIX;
  // A path keeps a terminating NUL within sun_path; an abstract name is its bytes alone.
  const bool abstract = socketName.starts_with('@');
  if (socketName.size() + (abstract ? 0 : 1) > sizeof result.address.sun_path) {
    return std::unexpected(NotifyError(socketName, "too long for a socket address"));
  }
  std::memcpy(result.address.sun_path, socketName.data(), socketName.size());
  if (abstract) result.address.sun_path[0] = '\0';
  result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketName.size() +
                                         (abstract ? 0 : 1));
  return result;
}

// Closes the socket on every way out of Notify.
class SocketOwner {
 public:
  explicit SocketOwner(int fd) : fd_(fd) {}
  ~SocketOwner() { ::close(fd_); }
  SocketOwner(const SocketOwner&) = delete;
  SocketOwner& operator=(const SocketOwner&) = delete;
  int Get() const { return fd_; }

 private:
  const int fd_;
};

}  // namespace

std::expected<void, platform::Error> Notify(std::string_view state) {
  const char* variable = std::getenv(kVariable);
  if (variable == nullptr || *variable == '\0') return {};
  const std::string_view socketName = variable;

  std::expected<Address, platform::Error> address = AddressOf(socketName);
  if (!address) return std::unexpected(address.error());
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(NotifyError(socketName, std::strerror(errno)));
  const SocketOwner socket(fd);
  // A datagram goes whole or not at all. MSG_NOSIGNAL: a receiver that has gone is an error
  // here, not a SIGPIPE; MSG_DONTWAIT: the caller may be an I/O thread.
  ssize_t sent;
  do {
    sent = ::sendto(socket.Get(), state.data(), state.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                    reinterpret_cast<const sockaddr*>(&address->address), address->length);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return std::unexpected(NotifyError(socketName, std::strerror(errno)));
  return {};
}

}  // namespace platform::systemd
