#pragma once

#include <chrono>

#include "internal/logger/logger.h"

namespace loggerbench {

// One info event of the request-log shape: twelve members (a time, five strings, five
// integers, a duration) and no message, under fixed keys as the request log adds them.
inline void EmitRequestLogEvent(const logger::Logger& log,
                                std::chrono::system_clock::time_point received) {
  static constexpr logger::Key kReceivedTime("received_time"), kMethod("method"), kURL("url"),
      kHeaderSize("header_size"), kBodySize("body_size"), kAgent("agent"), kReferer("referer"),
      kProto("proto"), kStatus("status"), kRespHeaderSize("resp_header_size"),
      kRespBodySize("resp_body_size"), kLatency("latency");
  log.Info()
      .AddTime(kReceivedTime, received)
      .AddString(kMethod, "GET")
      .AddString(kURL, "/api/users?limit=5")
      .AddInt(kHeaderSize, 58)
      .AddInt(kBodySize, 10)
      .AddString(kAgent, "Mozilla/5.0 (X11; Linux x86_64) probe/1.0")
      .AddString(kReferer, "")
      .AddString(kProto, "HTTP/1.1")
      .AddInt(kStatus, 200)
      .AddInt(kRespHeaderSize, 47)
      .AddInt(kRespBodySize, 2)
      .AddDuration(kLatency, std::chrono::nanoseconds(123456))
      .Emit("");
}

// The same event under keys given as run-time text.
inline void EmitRequestLogEventWithTextKeys(const logger::Logger& log,
                                            std::chrono::system_clock::time_point received) {
  log.Info()
      .AddTime("received_time", received)
      .AddString("method", "GET")
      .AddString("url", "/api/users?limit=5")
      .AddInt("header_size", 58)
      .AddInt("body_size", 10)
      .AddString("agent", "Mozilla/5.0 (X11; Linux x86_64) probe/1.0")
      .AddString("referer", "")
      .AddString("proto", "HTTP/1.1")
      .AddInt("status", 200)
      .AddInt("resp_header_size", 47)
      .AddInt("resp_body_size", 2)
      .AddDuration("latency", std::chrono::nanoseconds(123456))
      .Emit("");
}

}  // namespace loggerbench
