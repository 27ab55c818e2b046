#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace platform::http {

// How a Server listens and how long it waits. The time-outs are per connection:
// - read: the request line, header and body must arrive within this time of the moment the
//   server starts reading the request (not extended by progress);
// - write: the response must be written within this time of the end of reading the header,
//   the handler's running time included;
// - idle: a keep-alive connection waits this long for its next request.
// The head budget bounds the memory that all connections together hold for request heads
// beyond a first piece of 16 KiB each; a connection whose head needs more while the budget is
// spent is answered 503 and closed.
struct ServerSettings {
  std::string address = ":8080";  // "host:port"; an empty host is every interface, IPv4 and IPv6
  std::chrono::steady_clock::duration readTimeout = std::chrono::seconds(30);
  std::chrono::steady_clock::duration writeTimeout = std::chrono::seconds(30);
  std::chrono::steady_clock::duration idleTimeout = std::chrono::seconds(120);
  unsigned threads = 0;                   // I/O threads; 0 is one per core this process may run on
  size_t headBudget = size_t{256} << 20;  // bytes
};

}  // namespace platform::http
