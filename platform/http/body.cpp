// The request body stream's shared parts: the end-of-data error that every body reports.
#include "platform/http/body.h"

namespace platform::http {

platform::Error EndOfStream() { return platform::Error("EOF", platform::ErrorKind::kEndOfStream); }

}  // namespace platform::http
