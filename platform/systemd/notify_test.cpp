/*
 * Runs Notify against a real datagram socket and checks both the bytes that arrive and the result
 * it returns. NotifySocketVariable puts a socket name into the process environment before the
 * call, because Notify reads the variable anew each time. NotifyReceiver plays the listening end.
 * The environment belongs to the whole process, so the cases must not overlap with other threads
 * that read or change it.
 */
#include "platform/systemd/notify.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "platform/systemd/test_support.h"

namespace platform::systemd {
namespace {

using namespace std::chrono_literals;
using testing::NotifyReceiver;

// NOTIFY_SOCKET set to a value (or unset, for nothing) for one scope.
class NotifySocketVariable {
 public:
  explicit NotifySocketVariable(const std::optional<std::string>& value) {
    if (value) {
      ::setenv("NOTIFY_SOCKET", value->c_str(), 1);
    } else {
      ::unsetenv("NOTIFY_SOCKET");
    }
  }
  // Leaves the variable unset, whatever it held before the scope.
  ~NotifySocketVariable() { ::unsetenv("NOTIFY_SOCKET"); }
};

TEST(NotifyTest, SendsTheStateAsOneDatagramToTheNamedSocket) {
  for (NotifyReceiver::Kind kind : {NotifyReceiver::Kind::kPath, NotifyReceiver::Kind::kAbstract}) {
    NotifyReceiver receiver(kind);
    SCOPED_TRACE(receiver.Name());
    const NotifySocketVariable variable(receiver.Name());
    for (std::string_view state : {"READY=1", "STOPPING=1\nSTATUS=draining"}) {
      const std::expected<void, platform::Error> sent = Notify(state);
      ASSERT_TRUE(sent.has_value()) << sent.error().Text();
      EXPECT_EQ(receiver.Receive(1s), std::optional<std::string>(state));
    }
    // Both datagrams were read above, and a local send has queued its datagram by the time Notify
    // returns, so no wait is needed to see a surplus one.
    EXPECT_EQ(receiver.Receive(0ms), std::nullopt) << "more than one datagram a call";
  }
}

// A service started by hand, or by a manager that does not listen, runs as it would without
// the call.
TEST(NotifyTest, SucceedsWithoutTheVariable) {
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    const NotifySocketVariable variable(value);
    EXPECT_TRUE(Notify("READY=1").has_value()) << value.value_or("unset");
  }
}

TEST(NotifyTest, FailsOnASocketItCannotReach) {
  NotifyReceiver held;
  struct Case {
    std::string name;
    std::string value;
  };
  // The relative path and the two long names fail in AddressOf, before a socket is opened: 1 + 120
  // = 121 bytes exceed the 108 of sun_path on Linux. The other two pass it and fail in sendto.
  const Case cases[] = {
      {"relative path", "run/notify"},
      {"path nothing is bound to", held.Name() + ".absent"},
      {"abstract name nothing holds", "@vantrel-notify-test-absent"},
      {"path too long for an address", "/" + std::string(120, 'p')},
      {"abstract name too long for an address", "@" + std::string(120, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NotifySocketVariable variable(c.value);
    const std::expected<void, platform::Error> sent = Notify("READY=1");
    // Must stop the test here: error() may be read only when there is no value.
    ASSERT_FALSE(sent.has_value());
    EXPECT_TRUE(sent.error().Text().starts_with("NOTIFY_SOCKET=" + c.value + ": "))
        << sent.error().Text();
  }
  EXPECT_EQ(held.Receive(0ms), std::nullopt);
}

}  // namespace
}  // namespace platform::systemd
