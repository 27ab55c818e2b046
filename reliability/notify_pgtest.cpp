// The real binary started as systemd starts a Type=notify service, NOTIFY_SOCKET naming a
// datagram socket the test holds: READY=1 once the server answers on its port, never while the
// database has not answered and never on a start that fails; STOPPING=1 when SIGTERM starts
// the drain.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/systemd/test_support.h"
#include "reliability/served_binary.h"
#include "testsupport/fd.h"

namespace {

using namespace std::chrono_literals;
using platform::systemd::testing::NotifyReceiver;

const std::optional<std::string> kReady = "READY=1";
const std::optional<std::string> kStopping = "STOPPING=1";

// Waits until port 8080 is free, as other runs of the real binary may hold it for a while.
void WaitForHttpPort() {
  if (!reliability::WaitUntilFree(reliability::kHttpPort)) {
    throw std::runtime_error("port 8080 stays taken");
  }
}

// The binary with NOTIFY_SOCKET naming `receiver`.
std::unique_ptr<testsupport::Process> StartNotifying(
    const NotifyReceiver& receiver, std::string_view password = reliability::kDbPassword) {
  return std::make_unique<testsupport::Process>(
      VANTREL_SERVER, std::vector<std::string>{},
      testsupport::Environment{{"VANTREL_DB_PASSWORD", std::string(password)},
                               {"NOTIFY_SOCKET", receiver.Name()}});
}

// A listener on port 8080 of every interface, as the server's own would be.
testsupport::Fd TakeHttpPort() {
  testsupport::Fd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int off = 0;
  ::setsockopt(fd.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  const int on = 1;  // connections of earlier tests may still be in TIME_WAIT on the port
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(reliability::kHttpPort);
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.Get(), 1) != 0) {
    throw std::runtime_error("cannot listen on port 8080");
  }
  return fd;
}

// The database's postmaster stopped (SIGSTOP) for the life of the object: connections to it
// wait for their first answer. Continued on destruction.
class FrozenDatabase {
 public:
  explicit FrozenDatabase(const testsupport::PgCluster& pg) {
    std::ifstream pidFile(std::filesystem::path(pg.LogPath()).parent_path() /
                          "data/postmaster.pid");
    pidFile >> pid_;
    if (pid_ <= 0 || ::kill(pid_, SIGSTOP) != 0) {
      throw std::runtime_error("cannot stop the postmaster");
    }
  }
  ~FrozenDatabase() { ::kill(pid_, SIGCONT); }
  FrozenDatabase(const FrozenDatabase&) = delete;
  FrozenDatabase& operator=(const FrozenDatabase&) = delete;

 private:
  pid_t pid_ = 0;
};

TEST(NotifyTest, ReadyOnceServingAndStoppingWhenTheDrainBegins) {
  reliability::Database();
  NotifyReceiver receiver;
  WaitForHttpPort();
  auto server = StartNotifying(receiver);
  ASSERT_EQ(receiver.Receive(20s), kReady) << server->Stdout() << server->Stderr();
  EXPECT_TRUE(testsupport::PortAccepts(reliability::kHttpPort)) << "ready before listening";
  EXPECT_NE(server->Stdout().find(R"("message":"Starting server 8080")"), std::string::npos)
      << server->Stdout();
  EXPECT_EQ(receiver.Receive(200ms), std::nullopt) << "more than READY=1 while serving";

  server->Signal(SIGTERM);
  EXPECT_EQ(receiver.Receive(10s), kStopping);
  EXPECT_EQ(server->WaitExit(10s), std::optional<int>(0)) << server->Stderr();
  EXPECT_EQ(receiver.Receive(0ms), std::nullopt);
}

TEST(NotifyTest, NoReadyUntilTheDatabaseHasAnswered) {
  testsupport::PgCluster& pg = reliability::Database();
  NotifyReceiver receiver;
  std::unique_ptr<testsupport::Process> server;
  {
    WaitForHttpPort();
    const FrozenDatabase frozen(pg);
    server = StartNotifying(receiver);
    EXPECT_EQ(receiver.Receive(2s), std::nullopt) << "ready before the database answered";
    EXPECT_FALSE(testsupport::PortAccepts(reliability::kHttpPort));
  }
  EXPECT_EQ(receiver.Receive(20s), kReady) << server->Stdout() << server->Stderr();
  EXPECT_TRUE(testsupport::PortAccepts(reliability::kHttpPort));
}

TEST(NotifyTest, NoReadyOnAFailedStart) {
  testsupport::PgCluster& pg = reliability::Database();
  std::optional<testsupport::Fd> listener;
  struct Case {
    std::string name;
    std::string password;
    std::function<void()> before, after;
  };
  const Case cases[] = {
      {"database down", std::string(reliability::kDbPassword), [&] { pg.Stop(); },
       [&] { pg.Start(); }},
      {"wrong password", "not the password", [] {}, [] {}},
      {"port taken", std::string(reliability::kDbPassword), [&] { listener = TakeHttpPort(); },
       [&] { listener.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NotifyReceiver receiver;
    WaitForHttpPort();
    c.before();
    auto server = StartNotifying(receiver, c.password);
    EXPECT_EQ(server->WaitExit(30s), std::optional<int>(1)) << server->Stdout() << server->Stderr();
    c.after();
    // Each datagram is sent before the process goes on, so all of them are queued by now.
    EXPECT_EQ(receiver.Receive(0ms), std::nullopt);
  }
}

}  // namespace
