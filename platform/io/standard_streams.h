#pragma once

#include <expected>
#include <string_view>

#include "platform/error/error.h"

namespace platform::io {

// Makes the standard streams safe to write to, whatever the process was started with. Call it
// first in main, before anything opens a descriptor:
// - each of descriptors 0, 1 and 2 that is closed is opened onto /dev/null, so that no socket,
//   database connection or file ever takes its number, and no byte meant for standard output
//   or standard error can reach a client or the database (a closed stream simply loses what is
//   written to it);
// - SIGPIPE is ignored, so that a write to a pipe whose reader has gone fails with EPIPE and
//   takes the writer's failed-write path instead of ending the process.
// Fails only when /dev/null cannot be opened or the signal cannot be set.
[[nodiscard]] std::expected<void, platform::Error> SecureStandardStreams();

// Writes `what`, ": ", the error's text and a line feed to standard error in one write: the
// notice of a writer whose line was lost. A notice that cannot be written is dropped.
void ReportWriteFailure(std::string_view what, const platform::Error& error);

}  // namespace platform::io
