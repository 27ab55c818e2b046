#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>

namespace testsupport {

// The address 127.0.0.1:`port` (0: any free port, for a bind).
inline sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace testsupport
