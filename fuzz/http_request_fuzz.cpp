// The HTTP request path: the bytes of one client connection go through the server's parser,
// the route table and the request log, exactly as the server runs them, over a socket pair.
// Whatever the bytes, the connection ends, everything sent back is a sequence of whole
// responses, one for each request the route table saw (and at most one more, the rejection
// that ends the connection), and the request log writes one valid JSON line for each request
// it served.
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/http_exchange.h"
#include "platform/json/decode.h"

namespace {

void RequireJsonLine(std::string_view line) {
  platform::json::Decoder decoder({});
  auto progress = decoder.Feed(line);
  fuzz::Require(progress && *progress == platform::json::Decoder::Progress::kComplete &&
                    decoder.Offset() == line.size(),
                "a log line is not one JSON object");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::HttpExchange exchange =
      fuzz::RunHttpConnection(std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::Require(exchange.wholeResponses, "the server sent something that is not a whole response");
  const size_t responses = exchange.statuses.size();
  fuzz::Require(responses == exchange.served || responses == exchange.served + 1,
                "the responses do not match the requests");

  const std::string_view log = exchange.log;
  size_t lines = 0;
  for (size_t start = 0; start < log.size();) {
    const size_t end = log.find('\n', start);
    fuzz::Require(end != std::string_view::npos, "the log ends in a partial line");
    RequireJsonLine(log.substr(start, end - start));
    ++lines;
    start = end + 1;
  }
  fuzz::Require(lines == exchange.logged, "not one log line per request of the request log");
  return 0;
}
