#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace platform::http {

// How a Server listens and how long it waits. The values are the program's to give: a
// setting left as made is zero, which no server is meant to run with.
struct ServerSettings {
  // "host:port"; an empty host is every interface, IPv4 and IPv6 alike.
  std::string address;
  // The request line, header and body must arrive within this time of the moment the server
  // starts reading the request (not extended by progress).
  std::chrono::steady_clock::duration readTimeout{};
  // The response must be written within this time of the end of reading the header, the
  // handler's running time included.
  std::chrono::steady_clock::duration writeTimeout{};
  // A keep-alive connection waits this long for its next request.
  std::chrono::steady_clock::duration idleTimeout{};
  // I/O threads; 0 is one per CPU this process may keep busy (platform::cpus::Usable).
  unsigned threads = 0;
  // Bytes that all connections together may hold for request heads beyond a first piece of
  // 16 KiB each; a connection whose head needs more while the budget is spent is answered 503
  // and closed.
  size_t headBudget = 0;
};

}  // namespace platform::http
