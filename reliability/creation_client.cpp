// A test program for the topology test: `WORKERS` clients post user-creation forms to the
// `TARGET`s (IPv4 "address:port") in turn, one connection per request, until `DURATION_MS`
// have passed; each request waits at most 25 s for its answer. Every user name is used once:
// "user-<worker>-<n>".
//
// One line per request on standard output, once all workers have ended:
//   <sent> <received> <outcome> <user name>
// with the times in milliseconds since the epoch and the outcome one of
//   created   201 with an empty body
//   failed    500 with the creation failure body
//   other     any other answer
//   none      no whole answer (refused, reset, cut short or timed out)
//
//   creation_client DURATION_MS WORKERS TARGET...
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/http/test_support.h"

namespace {

namespace http = platform::http;
using namespace std::chrono_literals;

constexpr std::string_view kCreationFailure = R"({"error": "data creation failure"})";
constexpr auto kAnswerTimeout = 25s;

struct Target {
  sockaddr_in address{};
};

struct Outcome {
  long long sent = 0;
  long long received = 0;
  std::string_view kind;
  std::string user;
};

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// "address:port" into `target`; false when it is not an IPv4 address and a port.
bool ParseTarget(std::string_view text, Target& target) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view port = text.substr(colon + 1);
  uint16_t number = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (error != std::errc() || end != port.data() + port.size() || number == 0) return false;
  target.address.sin_family = AF_INET;
  target.address.sin_port = htons(number);
  const std::string address(text.substr(0, colon));
  return inet_pton(AF_INET, address.c_str(), &target.address.sin_addr) == 1;
}

// Everything the server answers to `request` on a connection of its own, until it closes the
// connection; empty when it cannot be reached. Bounded by kAnswerTimeout per read and write.
std::string Exchange(const Target& target, std::string_view request) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  const timeval timeout{.tv_sec = std::chrono::seconds(kAnswerTimeout).count(), .tv_usec = 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  std::string answer;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&target.address), sizeof target.address) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
  }
  close(fd);
  return answer;
}

std::string_view Classify(std::string_view answer) {
  if (answer.empty()) return "none";
  try {
    std::vector<http::testing::Response> responses = http::testing::ParseResponses(answer);
    if (responses.size() != 1) return "other";
    if (responses[0].status == 201 && responses[0].body.empty()) return "created";
    if (responses[0].status == 500 && responses[0].body == kCreationFailure) return "failed";
    return "other";
  } catch (const std::runtime_error&) {
    return "none";  // cut short
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: creation_client DURATION_MS WORKERS TARGET...\n");
    return 2;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stoll(argv[1]));
  const int workers = std::stoi(argv[2]);
  std::vector<Target> targets(argc - 3);
  for (int i = 3; i < argc; ++i) {
    if (!ParseTarget(argv[i], targets[i - 3])) {
      std::fprintf(stderr, "creation_client: bad target %s\n", argv[i]);
      return 2;
    }
  }

  std::vector<std::vector<Outcome>> outcomes(workers);
  {
    std::vector<std::jthread> threads;
    for (int w = 0; w < workers; ++w) {
      threads.emplace_back([&, w] {
        for (int n = 0; std::chrono::steady_clock::now() < deadline; ++n) {
          Outcome outcome;
          outcome.user = "user-" + std::to_string(w) + "-" + std::to_string(n);
          const std::string form = R"({"username": ")" + outcome.user +
                                   R"(", "password": "pw-Topology-)" + std::to_string(n) + "\"}";
          const std::string request =
              "POST /users HTTP/1.1\r\nHost: pod\r\nConnection: close\r\nContent-Length: " +
              std::to_string(form.size()) + "\r\n\r\n" + form;
          outcome.sent = NowMs();
          const std::string answer = Exchange(targets[(w + n) % targets.size()], request);
          outcome.received = NowMs();
          outcome.kind = Classify(answer);
          // A refused connection is retried after a pause, not in a tight loop.
          if (outcome.kind == "none") std::this_thread::sleep_for(50ms);
          outcomes[w].push_back(std::move(outcome));
        }
      });
    }
  }
  for (const std::vector<Outcome>& list : outcomes) {
    for (const Outcome& o : list) {
      std::printf("%lld %lld %.*s %s\n", o.sent, o.received, static_cast<int>(o.kind.size()),
                  o.kind.data(), o.user.c_str());
    }
  }
  return 0;
}
