#pragma once

#include "platform/io/sink.h"

namespace ok {

// Writes the greeting "hello" and a line feed to `out` (standard output by default) in one
// write. A greeting that cannot be written is lost, with a notice on standard error; start-up
// carries on.
void Hello(platform::io::Sink& out = *platform::io::Stdout());

}  // namespace ok
