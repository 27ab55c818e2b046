// The floor of the load benchmark: a bare epoll loop that makes the same three system calls per
// request as the server and nginx (the read of the request, the send of the answer, the write
// of a log line), and does nothing else. It answers every read with the server's bytes for
// GET /api/users (with a fixed Date) and writes a fixed line of the request log's length, so
// the gap between a peer and the floor is what the peer does in user space.
//
//   http_floor PORT LOG_FILE   (one thread per core the process may run on)
//
// Not a server: it parses nothing, and takes whatever one read returns for one request.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::string_view kHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json;charset=utf8\r\n"
    "Date: Mon, 21 Dec 2026 07:15:10 GMT\r\nContent-Length: 2\r\n\r\n";
constexpr std::string_view kBody = "{}";
// The request log's line for GET /api/users is 266 bytes with its line feed.
const std::string kLogLine = std::string(265, 'x') + "\n";

int listenOn(int port) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, SOMAXCONN) != 0) {
    std::perror("http_floor: listen");
    std::exit(1);
  }
  return listener;
}

// Each thread has a listener of its own on the port (the kernel spreads the connections) and
// serves its connections edge-triggered, as nginx's workers do.
void serve(int port, int log) {
  int listener = listenOn(port);
  int poll = epoll_create1(0);
  epoll_event listening{.events = EPOLLIN, .data = {.fd = listener}};
  epoll_ctl(poll, EPOLL_CTL_ADD, listener, &listening);
  std::array<epoll_event, 512> events;
  std::array<char, 4096> request;
  std::array<iovec, 2> answer{iovec{const_cast<char*>(kHead.data()), kHead.size()},
                              iovec{const_cast<char*>(kBody.data()), kBody.size()}};
  for (;;) {
    int ready = epoll_wait(poll, events.data(), static_cast<int>(events.size()), -1);
    for (int i = 0; i < ready; ++i) {
      int fd = events[i].data.fd;
      if (fd == listener) {
        for (int client; (client = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
          int on = 1;
          setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
          epoll_event reading{.events = EPOLLIN | EPOLLRDHUP | EPOLLET, .data = {.fd = client}};
          epoll_ctl(poll, EPOLL_CTL_ADD, client, &reading);
        }
        continue;
      }
      ssize_t n = recv(fd, request.data(), request.size(), 0);
      if (n < 0 && errno == EAGAIN) continue;
      if (n <= 0) {
        close(fd);
        continue;
      }
      (void)!write(log, kLogLine.data(), kLogLine.size());
      (void)!writev(fd, answer.data(), static_cast<int>(answer.size()));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: http_floor PORT LOG_FILE\n");
    return 2;
  }
  int port = std::atoi(argv[1]);
  int log = open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log < 0) {
    std::perror("http_floor: log file");
    return 1;
  }
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  int threads = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  std::vector<std::jthread> workers;
  for (int i = 0; i < threads; ++i) workers.emplace_back(serve, port, log);
}
