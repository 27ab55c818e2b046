#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// One client connection to the server's request path, run in memory: the bytes go through the
// server's connection (parser, body reader, response writer), the route table and the request
// log, exactly as the server runs them, over a socket pair. Shared by the request fuzz target
// and the tests of its seeds.
namespace fuzz {

struct HttpExchange {
  // The statuses of the final responses sent back, in order (interim 100 answers dropped).
  std::vector<int> statuses;
  // False when what was sent back is not a sequence of whole responses; `statuses` then holds
  // those before the fault.
  bool wholeResponses = true;
  // Requests that reached the route table.
  size_t served = 0;
  // Of those, the requests that the request log serves.
  size_t logged = 0;
  // What the request log wrote.
  std::string log;
};

// Sends `input` on a fresh connection, closes the sending side, and collects everything until
// the server has closed the connection. One call at a time (the route table and its log are
// made once and kept). The connection's time-outs are 2 seconds.
HttpExchange RunHttpConnection(std::string_view input);

}  // namespace fuzz
