/*
 * Writes the greeting once and reports a failed write instead of returning it.
 */
#include "internal/ok/ok.h"

#include "platform/io/standard_streams.h"

namespace ok {

void Hello(platform::io::Sink& out) {
  if (auto written = out.Write("hello\n"); !written) {
    platform::io::ReportWriteFailure("ok: could not write the greeting", written.error());
  }
}

}  // namespace ok
