#include "platform/pq/connect_error.h"

#include <array>

#include "platform/text/ascii.h"

namespace platform::pq {
namespace {

constexpr std::string_view kAttemptPrefix = "connection to server at ";
constexpr std::string_view kAttemptFailed = " failed: ";

// The failure of the last address libpq tried, up to the end of its first line.
std::string_view LastAttemptCause(std::string_view message) {
  size_t attempt = std::string_view::npos;
  for (size_t at = message.find(kAttemptPrefix); at != std::string_view::npos;
       at = message.find(kAttemptPrefix, at + 1)) {
    // The prefix counts only at the start of a line, so the same words inside a cause do not begin
    // a new attempt.
    if (at == 0 || message[at - 1] == '\n') attempt = at;
  }
  // Messages without the prefix, such as a failed host name lookup, are used from their beginning.
  if (attempt != std::string_view::npos) {
    size_t failed = message.find(kAttemptFailed, attempt);
    if (failed != std::string_view::npos) message.remove_prefix(failed + kAttemptFailed.size());
  }
  // Without a newline find gives npos, and substr then takes the whole text.
  return message.substr(0, message.find('\n'));
}

bool IsSqlState(std::string_view code) {
  if (code.size() != 5) return false;
  for (char c : code) {
    if (!text::IsDigit(c) && !text::IsUpper(c)) return false;
  }
  return true;
}

// "FATAL:  28P01: message" (libpq's verbose form of a server report) as
// "FATAL: message (SQLSTATE 28P01)"; empty when `cause` is not a server report.
std::string ServerReport(std::string_view cause) {
  constexpr std::array<std::string_view, 5> kSeverities = {"FATAL", "PANIC", "ERROR", "WARNING",
                                                           "NOTICE"};
  for (std::string_view severity : kSeverities) {
    if (!cause.starts_with(severity) || !cause.substr(severity.size()).starts_with(":  ")) {
      continue;
    }
    std::string_view rest = cause.substr(severity.size() + 3);
    // In "FATAL:  28P01: message" the severity and ":  " take 5 + 3 characters; of the rest, 0 to
    // 4 are the code, 5 and 6 are ": ", and the text starts at 7. The size is checked first, so
    // substr(7) cannot throw.
    if (rest.size() < 7 || !IsSqlState(rest.substr(0, 5)) || !rest.substr(5).starts_with(": ")) {
      return "";
    }
    return std::string(severity) + ": " + std::string(rest.substr(7)) + " (SQLSTATE " +
           std::string(rest.substr(0, 5)) + ")";
  }
  return "";
}

// Gives the text whole when the marker is missing, so a cause in another wording is still shown.
std::string_view After(std::string_view text, std::string_view marker) {
  size_t at = text.find(marker);
  return at == std::string_view::npos ? text : text.substr(at + marker.size());
}

std::string Step(std::string_view cause) {
  auto with = [](std::string_view step, std::string_view detail) {
    return std::string(step) + " (" + std::string(detail) + ")";
  };
  // Must come first: a server's own message may contain "SASL" or "SCRAM", which the search below
  // would find anywhere in it.
  if (std::string report = ServerReport(cause); !report.empty())
    return with("server error", report);
  if (cause.starts_with("could not translate host name")) {
    return with("hostname resolving error", After(cause, "to address: "));
  }
  if (cause.starts_with("could not send startup packet")) {
    return with("failed to write startup message", After(cause, "packet: "));
  }
  if (cause.starts_with("fe_sendauth: ")) {
    return with("failed to write password message", After(cause, "fe_sendauth: "));
  }
  if (cause.find("SCRAM") != std::string_view::npos ||
      cause.find("SASL") != std::string_view::npos) {
    return with("failed SASL auth", cause);
  }
  if (cause.starts_with("expected authentication request") ||
      cause.starts_with("unexpected message from server") ||
      cause.starts_with("received invalid response")) {
    return "received unexpected message";
  }
  if (cause.starts_with("server closed the connection") ||
      cause.starts_with("could not receive data from server")) {
    return with("failed to receive message", After(cause, "from server: "));
  }
  return with("dial error", cause);
}

}  // namespace

std::string ConnectFailureText(std::string_view target, std::string_view libpqMessage) {
  return "failed to connect to `" + std::string(target) +
         "`: " + Step(LastAttemptCause(libpqMessage));
}

}  // namespace platform::pq
