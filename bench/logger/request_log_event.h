#pragma once

#include <chrono>

#include "internal/logger/logger.h"
#include "server/requestlog/requestlog.h"

namespace loggerbench {

// The facts of a usual request, as the request log gathers them: its line has twelve members
// (a time, five strings, five integers, a duration) and no message. The request log writes it
// with requestlog::writeLine.
inline requestlog::logEntry RequestLogEntry(std::chrono::system_clock::time_point received) {
  requestlog::logEntry entry;
  entry.ReceivedTime = received;
  entry.RequestMethod = "GET";
  entry.RequestURL = "/api/users?limit=5";
  entry.RequestHeaderSize = 58;
  entry.RequestBodySize = 10;
  entry.UserAgent = "Mozilla/5.0 (X11; Linux x86_64) probe/1.0";
  entry.Referer = "";
  entry.Proto = "HTTP/1.1";
  entry.Status = 200;
  entry.ResponseHeaderSize = 47;
  entry.ResponseBodySize = 2;
  entry.Latency = std::chrono::nanoseconds(123456);
  return entry;
}

// The same line under keys given as run-time text, for the cost of escaping them against the
// request log's fixed keys.
inline void EmitWithTextKeys(const logger::Logger& log, const requestlog::logEntry& entry) {
  log.Info()
      .AddTime("received_time", entry.ReceivedTime)
      .AddString("method", entry.RequestMethod)
      .AddString("url", entry.RequestURL)
      .AddInt("header_size", entry.RequestHeaderSize)
      .AddInt("body_size", entry.RequestBodySize)
      .AddString("agent", entry.UserAgent)
      .AddString("referer", entry.Referer)
      .AddString("proto", entry.Proto)
      .AddInt("status", entry.Status)
      .AddInt("resp_header_size", entry.ResponseHeaderSize)
      .AddInt("resp_body_size", entry.ResponseBodySize)
      .AddDuration("latency", entry.Latency)
      .Emit("");
}

}  // namespace loggerbench
