#include "platform/http/head_budget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/test_support.h"

namespace platform::http {
namespace {

using namespace std::chrono_literals;
using detail::HeadBudget;
using testing::Client;
using testing::Exchange;
using testing::ParseResponses;
using testing::TestServer;
using testing::TestSettings;

constexpr size_t kFree = HeadBudget::kFreeBytes;
constexpr size_t kStep = HeadBudget::kStep;

TEST(HeadBudgetTest, ChargesBeyondTheFirstPieceInStepsWhileTheBudgetLasts) {
  // Two charges on one budget of three steps, covering in turn.
  struct Case {
    std::string name;
    int charge;
    size_t bytes;
    bool covered;
    size_t firstBytes, used;
  } cases[] = {
      {"within the first piece: nothing is charged", 0, kFree, true, 0, 0},
      {"one byte beyond it: a whole step", 0, kFree + 1, true, kStep, kStep},
      {"within the step charged already", 0, kFree + kStep, true, kStep, kStep},
      {"beyond it: the steps still missing", 0, kFree + kStep + 1, true, 2 * kStep, 2 * kStep},
      {"a smaller head keeps the charge", 0, kFree, true, 2 * kStep, 2 * kStep},
      {"the other charge takes the last step", 1, kFree + kStep, true, 2 * kStep, 3 * kStep},
      {"the budget is spent: refused, nothing changes", 0, kFree + 2 * kStep + 1, false, 2 * kStep,
       3 * kStep},
      {"a head within the first piece needs no budget", 1, 0, true, 2 * kStep, 3 * kStep},
  };
  HeadBudget budget(3 * kStep);
  HeadBudget::Charge charges[] = {HeadBudget::Charge(budget), HeadBudget::Charge(budget)};
  for (const Case& c : cases) {
    EXPECT_EQ(charges[c.charge].Cover(c.bytes), c.covered) << c.name;
    EXPECT_EQ(charges[0].Bytes(), c.firstBytes) << c.name;
    EXPECT_EQ(budget.Used(), c.used) << c.name;
  }
}

TEST(HeadBudgetTest, AChargeIsGivenBackOnReleaseAndWhenDestroyed) {
  HeadBudget budget(2 * kStep);
  {
    HeadBudget::Charge charge(budget);
    ASSERT_TRUE(charge.Cover(kFree + 2 * kStep));
    HeadBudget::Charge other(budget);
    EXPECT_FALSE(other.Cover(kFree + 1));
    charge.Release();
    EXPECT_EQ(charge.Bytes(), 0u);
    EXPECT_EQ(budget.Used(), 0u);
    EXPECT_TRUE(other.Cover(kFree + 2 * kStep));
  }
  EXPECT_EQ(budget.Used(), 0u);
}

class OkHandler final : public Handler {
 public:
  boost::asio::awaitable<void> Serve(ResponseWriter& w, Request&) const override {
    (void)co_await w.Write(std::string_view("ok"));
  }
};

// The start of a head of about `bytes` in fields of 100 bytes, without its end.
std::string HeadStart(size_t bytes) {
  std::string head = "GET / HTTP/1.1\r\nHost: h\r\n";
  for (int n = 0; head.size() < bytes; ++n) {
    head += "X-Field-" + std::to_string(n) + ": " + std::string(80, 'v') + "\r\n";
  }
  return head;
}

// The status of the answer to `request` on a connection of its own, or 0 without one.
int StatusOf(uint16_t port, const std::string& request) {
  auto responses = ParseResponses(Exchange(port, request));
  return responses.size() == 1 ? responses[0].status : 0;
}

TEST(ServerHeadBudgetTest, HeadsBeyondWhatTheBudgetHasLeftAreAnswered503UntilItComesBack) {
  OkHandler ok;
  ServerSettings settings = TestSettings();
  settings.headBudget = 2 << 20;
  TestServer server(ok, settings);
  const std::string large = HeadStart(200 * 1024) + "\r\n";
  ASSERT_EQ(StatusOf(server.Port(), large), 200);

  // Connections that send large heads and do not finish them take the budget, one more at a
  // time until a large head is refused; twenty hold twice the budget in bytes alone.
  std::vector<std::unique_ptr<Client>> holders;
  std::string refusal;
  while (refusal.empty() && holders.size() < 20) {
    holders.push_back(std::make_unique<Client>(server.Port()));
    holders.back()->Send(HeadStart(200 * 1024));
    std::this_thread::sleep_for(20ms);
    Client client(server.Port());
    client.Send(large);
    std::string answer = client.ReadAll(2s);
    auto responses = ParseResponses(answer);
    ASSERT_EQ(responses.size(), 1u) << answer.substr(0, 200);
    if (responses[0].status != 200) refusal = answer;
  }
  auto responses = ParseResponses(refusal);
  ASSERT_EQ(responses.size(), 1u) << "no large head was refused";
  EXPECT_EQ(responses[0].status, 503);
  EXPECT_EQ(responses[0].Field("Connection"), "close");
  // A usual request needs nothing of the budget.
  EXPECT_EQ(StatusOf(server.Port(), "GET / HTTP/1.1\r\nHost: h\r\n\r\n"), 200);

  // Once the holders have gone, their shares come back.
  for (auto& holder : holders) holder->CloseWrite();
  for (auto& holder : holders) EXPECT_TRUE(holder->ClosedWithin(2s));
  int status = 0;
  for (int tries = 0; status != 200 && tries < 100; ++tries) {
    if (tries > 0) std::this_thread::sleep_for(10ms);
    status = StatusOf(server.Port(), large);
  }
  EXPECT_EQ(status, 200);
}

}  // namespace
}  // namespace platform::http
