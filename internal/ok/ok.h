#pragma once

#include "platform/io/sink.h"

namespace ok {

// Writes the greeting "hello" and a line feed to `out` (standard output by default) in one
// write. A failed write is dropped: the greeting has nowhere else to go.
void Hello(platform::io::Sink& out = *platform::io::Stdout());

}  // namespace ok
