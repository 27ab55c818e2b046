#include "fuzz/http_limit_seeds.h"

#include <cstddef>
#include <string_view>

#include "platform/http/parser.h"

namespace fuzz {
namespace {

using platform::http::detail::RequestParser;

// What the connection drops of a body the handler left unread before it gives up on the
// connection (kMaxDiscard of the connection).
constexpr size_t kDiscardLimit = 256 * 1024;

// The request after each seed's first one: answered 200 when the connection is still usable.
constexpr std::string_view kNext = "GET /api/users HTTP/1.1\r\nHost: a\r\n\r\n";
constexpr std::string_view kChunkedHead =
    "GET /api/users HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";

// `text` with `filler` repeated after it until it has `size` bytes.
std::string Filled(std::string text, size_t size, char filler) {
  text.resize(size, filler);
  return text;
}

// A head of `size` bytes, most of them in one field.
std::string HeadOfFields(size_t size) {
  constexpr std::string_view start = "GET /api/users HTTP/1.1\r\nHost: a\r\nX-Pad: ";
  return Filled(std::string(start), size - 4, 'p') + "\r\n\r\n";
}

// A head of `size` bytes, most of them in the request line's query.
std::string HeadOfTarget(size_t size) {
  constexpr std::string_view end = " HTTP/1.1\r\nHost: a\r\n\r\n";
  return Filled("GET /api/users?q=", size - end.size(), 'q') + std::string(end);
}

// A chunked body whose first chunk-size line, its CR LF included, has `size` bytes: the size
// and one long extension.
std::string ChunkLineOf(size_t size) {
  return Filled("5;ext=", size - 2, 'e') + "\r\nhello\r\n0\r\n\r\n";
}

// A chunked body whose trailer section, its closing empty line included, has `size` bytes in
// two fields.
std::string TrailerOf(size_t size) {
  const std::string first = Filled("X-First: ", 1024, 'f') + "\r\n";
  return "5\r\nhello\r\n0\r\n" + first + Filled("X-Second: ", size - first.size() - 4, 's') +
         "\r\n\r\n";
}

// A request with a body of `size` bytes that no handler reads: the route table answers it 404.
// (The request log, in front of the routes it serves, reads every body to count it.)
std::string UnreadBodyOf(size_t size) {
  return "GET /nope HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
         std::string(size, 'b');
}

template <class Make>
LimitCase Case(std::string name, Make make, size_t limit, std::vector<int> withinStatuses,
               std::vector<int> pastStatuses) {
  return {std::move(name), make(limit) + std::string(kNext), make(limit + 1) + std::string(kNext),
          std::move(withinStatuses), std::move(pastStatuses)};
}

}  // namespace

std::vector<LimitCase> HttpLimitCases() {
  auto chunked = [](auto body) {
    return [body](size_t size) { return std::string(kChunkedHead) + body(size); };
  };
  // A head over the limit is refused before any handler; a body whose framing breaks, or that
  // is too long to drop, ends the connection after the answer.
  return {
      Case("head_fields", HeadOfFields, RequestParser::kHeaderLimit, {200, 200}, {431}),
      Case("head_target", HeadOfTarget, RequestParser::kHeaderLimit, {200, 200}, {431}),
      Case("chunk_line", chunked(ChunkLineOf), RequestParser::kChunkLineLimit, {200, 200}, {200}),
      Case("trailer", chunked(TrailerOf), RequestParser::kTrailerLimit, {200, 200}, {200}),
      Case("unread_body", UnreadBodyOf, kDiscardLimit, {404, 200}, {404}),
  };
}

}  // namespace fuzz
