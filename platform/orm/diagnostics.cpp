/*
 * Builds the coloured texts for open errors, failed operations and slow operations, and decides
 * which of them an operation's end deserves. The text functions are pure, so they can be checked
 * without a logger. Diagnostics holds the logger, threshold and clock and adds no state of its own
 * between calls.
 */
#include "platform/orm/diagnostics.h"

#include <fmt/format.h>

#include "platform/io/sink.h"

namespace platform::orm {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kBlue = "\x1b[34m";
constexpr std::string_view kMagenta = "\x1b[35m";
constexpr std::string_view kBoldRed = "\x1b[31;1m";
constexpr std::string_view kBoldMagenta = "\x1b[35;1m";

std::string Location(std::source_location location) {
  return fmt::format("{}:{}", location.file_name(), location.line());
}

// Rounds to three decimals: 1234567 ns gives "1.235". An operation one nanosecond over a 100 ms
// threshold therefore counts as slow but shows 100.000.
std::string Millis(std::chrono::nanoseconds elapsed) {
  return fmt::format("{:.3f}", static_cast<double>(elapsed.count()) / 1e6);
}

}  // namespace

std::string OpenErrorText(std::source_location location, const Error& error) {
  return fmt::format("{}{}\n{}{}[error] {}failed to initialize database, got error {}", kMagenta,
                     Location(location), kReset, kRed, kReset, error.Text());
}

std::string FailedOperationText(std::source_location location, const Error& error,
                                std::chrono::nanoseconds elapsed, int64_t rows,
                                std::string_view sql) {
  // Each colour lasts until the next sequence, so the reset before the SQL leaves the statement in
  // the default colour.
  return fmt::format("{}{} {}{}\n{}{}[{}ms] {}[rows:{}]{} {}", kBoldRed, Location(location),
                     kBoldMagenta, error.Text(), kReset, kYellow, Millis(elapsed), kBlue, rows,
                     kReset, sql);
}

std::string SlowOperationText(std::source_location location, std::chrono::nanoseconds elapsed,
                              int64_t rows, std::string_view sql) {
  // Here the SQL itself is coloured, so the reset has to come last or the colour would run on into
  // later output.
  return fmt::format("{}{}\n{}{}[{}ms] {}[rows:{}]{} {}{}", kGreen, Location(location), kReset,
                     kBoldRed, Millis(elapsed), kYellow, rows, kMagenta, sql, kReset);
}

// An empty logger or clock is replaced here, so the other methods use both without a null check.
Diagnostics::Diagnostics(Options options)
    : lines_(options.diagnostics ? std::move(options.diagnostics)
                                 : std::make_shared<linelog::LineLogger>(io::Stdout(), "\r\n")),
      slowThreshold_(options.slowThreshold),
      clock_(options.clock ? std::move(options.clock) : &std::chrono::steady_clock::now) {}

void Diagnostics::OpenError(std::source_location location, const Error& error) const {
  lines_->Print(OpenErrorText(location, error));
}

void Diagnostics::OperationEnded(std::source_location location, const std::optional<Error>& error,
                                 std::chrono::nanoseconds elapsed, int64_t rows,
                                 std::string_view sql) const {
  // An error takes precedence: an operation that is both slow and failed writes one diagnostic,
  // the failed one. The slow comparison is strict, so the threshold itself writes nothing.
  if (error) {
    lines_->Print(FailedOperationText(location, *error, elapsed, rows, sql));
  } else if (elapsed > slowThreshold_) {
    lines_->Print(SlowOperationText(location, elapsed, rows, sql));
  }
}

}  // namespace platform::orm
