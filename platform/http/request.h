#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/http/body.h"
#include "platform/http/header.h"

namespace platform::http {

// A request target taken apart. The decoded path is what the client meant; the raw path is
// kept only when the client escaped it differently from EscapePath(path), so that a client's
// own escaping can be told apart ("/api/%75sers" is not "/api/users").
struct Target {
  std::string prefix;   // "scheme://authority" of an absolute target, "//host:port" of CONNECT
  std::string path;     // decoded
  std::string rawPath;  // the client's escaping of `path` when it differs from the standard one
  std::string rawQuery;
  bool hasQuery = false;  // the target held a "?", perhaps with an empty query after it
};

// Parses a request target in origin form ("/p?q"), absolute form ("http://h/p"), asterisk
// form ("*") or, for CONNECT, authority form ("host:443"). Fails on any other form and on an
// invalid percent-escape in the path.
[[nodiscard]] std::expected<Target, platform::Error> ParseTarget(std::string_view method,
                                                                 std::string_view target);

namespace detail {
// ParseTarget into `into`, a Target made afresh: what the server uses, to fill its request head
// without moving the parts.
[[nodiscard]] std::expected<void, platform::Error> ParseTargetInto(Target& into,
                                                                   std::string_view method,
                                                                   std::string_view target);
}  // namespace detail

// The standard escaping of a decoded path: every byte but letters, digits, "-._~" and
// "$&+,/:;=@" as %XX.
std::string EscapePath(std::string_view path);

// What the server read of one request: the request line and the header map, which never
// holds "Host" (see `host`) nor the framing fields of a transfer coding.
struct RequestHead {
  std::string method;  // as received, case kept
  std::string target;  // as received
  std::string proto;   // as received: "HTTP/1.1", "HTTP/1.0" or a later 1.x version
  std::string host;    // the value of the "Host" field, empty when absent
  Target url;
  platform::http::Header header;
};

// One request as a handler sees it: a cheap handle on the head, owned by the connection, and on
// the body stream. Copies share both; WithBody gives a copy that shares everything but the body.
// Valid until the handler returns.
class Request {
 public:
  Request(RequestHead& head, platform::http::Body& body) : head_(&head), body_(&body) {}

  std::string_view Method() const { return head_->method; }
  std::string_view RequestURI() const { return head_->target; }
  std::string_view Proto() const { return head_->proto; }
  std::string_view Host() const { return head_->host; }
  const Target& URL() const { return head_->url; }
  // The path that routes match: the raw path when the client's escaping differs from the
  // standard one, the decoded path otherwise.
  std::string_view RoutingPath() const {
    return head_->url.rawPath.empty() ? std::string_view(head_->url.path)
                                      : std::string_view(head_->url.rawPath);
  }
  // The target written back: prefix, the escaped path, and "?" with the query when the target
  // had a query part.
  std::string URLString() const;
  platform::http::Header& Header() const { return head_->header; }
  platform::http::Body& Body() const { return *body_; }

  Request WithBody(platform::http::Body& body) const {
    Request copy = *this;
    copy.body_ = &body;
    return copy;
  }

 private:
  RequestHead* head_;
  platform::http::Body* body_;
};

}  // namespace platform::http
