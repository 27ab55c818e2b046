/*
 * Runs the built server as a child process and judges it from outside, by its output, its exit
 * status and its answers on port 8080. One test starts it normally and sends a request; the other
 * occupies the port first and expects the start to fail. Both need the same fixed port, so they
 * must not run at the same time.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "platform/http/test_support.h"
#include "testsupport/process.h"

namespace {

using namespace std::chrono_literals;
using platform::http::testing::Exchange;
using platform::http::testing::ParseResponses;

constexpr int kPort = 8080;

TEST(ServerBinaryTest, StartsAndServesTheRouteTable) {
  ASSERT_FALSE(testsupport::PortAccepts(kPort)) << "port 8080 is taken";
  testsupport::Process server(VANTREL_SERVER);
  ASSERT_TRUE(testsupport::WaitForPort(kPort, 10s)) << server.Stderr();
  std::regex start(R"(\{"level":"info","time":"[^"]+","message":"Starting server 8080"\}\n)");
  // Compared before the request is sent, as its log line would spoil the full match.
  EXPECT_TRUE(std::regex_match(server.Stdout(), start)) << server.Stdout();

  auto responses = ParseResponses(Exchange(kPort, "GET /api/users HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].status, 200);
  EXPECT_EQ(responses[0].body, "{}");
  EXPECT_TRUE(server.WaitForStdout("\"url\":\"/api/users\"", 5s)) << server.Stdout();
  EXPECT_EQ(server.Stderr(), "");
}

// A listening socket on every interface of `port`, closed on destruction.
class PortHolder {
 public:
  explicit PortHolder(int port) : fd_(::socket(AF_INET6, SOCK_STREAM, 0)) {
    int off = 0;
    ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<uint16_t>(port));
    // True only if both calls succeed; the zeroed address means every interface.
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             ::listen(fd_, 1) == 0;
  }
  ~PortHolder() { ::close(fd_); }
  bool Bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
};

TEST(ServerBinaryTest, FailsWhenThePortIsTaken) {
  // Declared before the server, so it is destroyed after it and the port stays taken throughout.
  PortHolder holder(kPort);
  ASSERT_TRUE(holder.Bound());
  testsupport::Process server(VANTREL_SERVER);
  ASSERT_EQ(server.WaitExit(10s), 1);
  EXPECT_TRUE(std::regex_match(
      server.Stderr(), std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Server startup failed\n)")))
      << server.Stderr();
  EXPECT_NE(server.Stdout().find("\"message\":\"Starting server 8080\"}\n"), std::string::npos);
}

}  // namespace
