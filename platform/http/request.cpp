// The request target taken apart (the parts a handler and the router read) and written back.
#include "platform/http/request.h"

#include <algorithm>
#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>

#include "platform/text/byte_table.h"

namespace platform::http {
namespace {

namespace urls = boost::urls;

// Left as they are by the standard escaping of a path: the unreserved characters and these.
constexpr const char* kPathCharList =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~$&+,/:;=@";
constexpr urls::grammar::lut_chars kPathChars = kPathCharList;
// May stand unescaped in a path that a client sends and that is written back as sent.
constexpr urls::grammar::lut_chars kValidEncodedChars = kPathChars + "!'()*[]%";
// kPathChars as a plain table, for the check of every path that comes in.
constexpr auto kPathCharTable = text::ByteTable<bool>().With(kPathCharList, true);

bool needsEscape(std::string_view path) {
  for (char c : path) {
    if (!kPathCharTable[c]) return true;
  }
  return false;
}

// Appends the escaped form of `path` for writing back: the client's own escaping when it is a
// valid encoding, the standard one otherwise.
void appendEscapedPath(std::string& out, const Target& t) {
  if (!t.rawPath.empty() &&
      urls::grammar::find_if_not(t.rawPath.data(), t.rawPath.data() + t.rawPath.size(),
                                 kValidEncodedChars) == t.rawPath.data() + t.rawPath.size()) {
    out += t.rawPath;
  } else if (t.path == "*" || !needsEscape(t.path)) {
    out += t.path;
  } else {
    out += urls::encode(t.path, kPathChars);
  }
}

// Fills path and rawPath from the path as the client escaped it.
std::expected<void, platform::Error> setPath(Target& t, std::string_view raw) {
  // A path without escapes or bytes to escape (the usual case) is its own standard escaping.
  if (!needsEscape(raw)) {
    t.path.assign(raw);
    return {};
  }
  if (raw.find('%') == std::string_view::npos) {
    // Nothing to decode (the usual case).
    t.path.assign(raw);
  } else {
    auto pct = urls::make_pct_string_view(raw);
    if (!pct) return std::unexpected(platform::Error("invalid URL escape in request target"));
    t.path = pct->decode();
  }
  // (A path that needed no decoding needs escaping here: it is not its standard escaping.)
  bool standard = raw.size() != t.path.size() && EscapePath(t.path) == raw;
  if (!standard) t.rawPath = std::string(raw);
  return {};
}

}  // namespace

std::string EscapePath(std::string_view path) {
  // A path without a byte to escape (the usual case) is its own escaping.
  if (!needsEscape(path)) return std::string(path);
  return urls::encode(path, kPathChars);
}

std::expected<Target, platform::Error> ParseTarget(std::string_view method,
                                                   std::string_view target) {
  // (Built in place in the result, which is returned without a move.)
  std::expected<Target, platform::Error> result(std::in_place);
  if (auto parsed = detail::ParseTargetInto(*result, method, target); !parsed) {
    return std::unexpected(parsed.error());
  }
  return result;
}

namespace detail {

std::expected<void, platform::Error> ParseTargetInto(Target& t, std::string_view method,
                                                     std::string_view target) {
  if (target == "*") {
    // (A fill, not a copy of "*": GCC 12 at -O3 warns falsely of an overlapping copy there, as in
    // platform/pq/statement_cache.cpp.)
    t.path.assign(1, '*');
    return {};
  }
  if (!target.starts_with('/')) {
    if (method == "CONNECT") {
      auto authority = urls::parse_authority(target);
      if (!authority) return std::unexpected(platform::Error("invalid URI for request"));
      t.prefix = "//" + std::string(target);
      return {};
    }
    auto uri = urls::parse_absolute_uri(target);
    if (!uri) return std::unexpected(platform::Error("invalid URI for request"));
    t.prefix = std::string(uri->scheme()) + "://" + std::string(uri->encoded_authority());
    t.hasQuery = uri->has_query();
    t.rawQuery = std::string(uri->encoded_query());
    return setPath(t, uri->encoded_path());
  }
  std::string_view rest = target;
  size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    t.hasQuery = true;
    t.rawQuery = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  return setPath(t, rest);
}

}  // namespace detail

std::string Request::URLString() const {
  const Target& t = head_->url;
  std::string url = t.prefix;
  appendEscapedPath(url, t);
  if (t.hasQuery) {
    url += '?';
    url += t.rawQuery;
  }
  return url;
}

}  // namespace platform::http
