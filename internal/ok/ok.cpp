#include "internal/ok/ok.h"

namespace ok {

void Hello(platform::io::Sink& out) { [[maybe_unused]] auto written = out.Write("hello\n"); }

}  // namespace ok
