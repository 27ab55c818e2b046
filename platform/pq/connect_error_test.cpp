/*
 * Feeds sample libpq messages through ConnectFailureText and compares the complete result, so the
 * wording of the step, the cause and the target are all fixed by these cases. Each case runs as a
 * test of its own.
 */
#include "platform/pq/connect_error.h"

#include <gtest/gtest.h>

namespace platform::pq {
namespace {

struct Case {
  const char* name;
  // The raw message with its newlines, hints and location lines, as the function receives it.
  const char* libpq;
  // What must follow the target: the step and, where there is one, its cause in parentheses.
  const char* step;
};

// GoogleTest finds this overload through the argument's namespace and shows the case's name;
// without it, a struct it cannot print appears as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ConnectFailureTextTest : public testing::TestWithParam<Case> {};

TEST_P(ConnectFailureTextTest, NamesTheStepAndCause) {
  EXPECT_EQ(ConnectFailureText("host=localhost user=vantrel database=vantrel", GetParam().libpq),
            std::string("failed to connect to `host=localhost user=vantrel database=vantrel`: ") +
                GetParam().step);
}

// In the first case the unreachable ::1 attempt is passed over, since a later line starts another
// one; the hint goes too, because the cause ends at its first newline, as does the LOCATION line
// after the wrong password. The unknown host has no attempt prefix. "server closed the connection
// unexpectedly" lacks the "from server: " marker and so is kept whole, whereas the startup
// packet's cause shrinks to "Broken pipe".
INSTANTIATE_TEST_SUITE_P(
    Steps, ConnectFailureTextTest,
    testing::Values(
        Case{"refused on the last of two addresses",
             "connection to server at \"localhost\" (::1), port 5400 failed: Network is "
             "unreachable\n\tIs the server running on that host and accepting TCP/IP "
             "connections?\nconnection to server at \"localhost\" (127.0.0.1), port 5400 failed: "
             "Connection refused\n\tIs the server running on that host and accepting TCP/IP "
             "connections?\n",
             "dial error (Connection refused)"},
        Case{"wrong password",
             "connection to server at \"localhost\" (127.0.0.1), port 5400 failed: FATAL:  28P01: "
             "password authentication failed for user \"vantrel\"\nLOCATION:  auth_failed, "
             "auth.c:334\n",
             "server error (FATAL: password authentication failed for user \"vantrel\" (SQLSTATE "
             "28P01))"},
        Case{"missing database",
             "connection to server at \"localhost\" (127.0.0.1), port 5400 failed: FATAL:  3D000: "
             "database \"vantrel\" does not exist\n",
             "server error (FATAL: database \"vantrel\" does not exist (SQLSTATE 3D000))"},
        Case{"unknown host",
             "could not translate host name \"nosuch\" to address: Name or service not known\n",
             "hostname resolving error (Name or service not known)"},
        Case{"closed during start-up",
             "connection to server at \"localhost\" (127.0.0.1), port 5400 failed: server closed "
             "the connection unexpectedly\n\tThis probably means the server terminated "
             "abnormally\n",
             "failed to receive message (server closed the connection unexpectedly)"},
        Case{"startup packet not sent",
             "connection to server at \"localhost\" (127.0.0.1), port 5400 failed: could not send "
             "startup packet: Broken pipe\n",
             "failed to write startup message (Broken pipe)"},
        Case{"no password to answer with",
             "connection to server at \"localhost\" (127.0.0.1), port 5400 failed: fe_sendauth: no "
             "password supplied\n",
             "failed to write password message (no password supplied)"},
        Case{"broken SCRAM exchange",
             "connection to server at \"localhost\" (127.0.0.1), port 5400 failed: malformed SCRAM "
             "message (empty message)\n",
             "failed SASL auth (malformed SCRAM message (empty message))"},
        Case{"unexpected message",
             "connection to server at \"localhost\" (127.0.0.1), port 5400 failed: expected "
             "authentication request from server, but received H\n",
             "received unexpected message"}));

}  // namespace
}  // namespace platform::pq
