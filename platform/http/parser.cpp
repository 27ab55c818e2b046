// Parses a request from the bytes a connection reads: the head into a RequestHead, then the
// body with its chunked coding removed; a head it refuses is named by a RequestError.
#include "platform/http/parser.h"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <cstring>
#include <limits>
#include <optional>

#include "platform/http/chars.h"
#include "platform/text/ascii.h"
#include "platform/text/digits.h"

namespace platform::http::detail {
namespace {

// Up to this many names, the map is searched field by field for the name of the next field.
constexpr size_t kIndexedFields = 32;

// True when a partial line holds a byte that no line of a head may hold: a control byte other
// than a tab, or a CR that is not the last byte (the LF of the line end may follow it).
bool hasStrayControl(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\r' ? i + 1 < bytes.size() : (c < 0x20 && c != '\t') || c == 0x7f) return true;
  }
  return false;
}

// Splits a field line into its name, a token, and its value without the white space around it;
// false when the line is no field. A line that starts with white space is none: it would
// continue the field before it (obsolete line folding), which is not accepted.
bool splitField(std::string_view line, std::string_view& name, std::string_view& value) {
  size_t nameEnd = SpanOf(kTokenChar, line);
  if (nameEnd == 0 || nameEnd == line.size() || line[nameEnd] != ':') return false;
  std::string_view rest = line.substr(nameEnd + 1);
  if (FieldValueSpan(rest) != rest.size()) return false;
  name = line.substr(0, nameEnd);
  value = TrimOws(rest);
  return true;
}

// Calls `f` with each element of a comma-separated list, without the white space around it,
// empty elements included, until `f` returns false; true when it never did.
template <class F>
bool everyElement(std::string_view list, F f) {
  for (;;) {
    size_t comma = list.find(',');
    if (!f(TrimOws(list.substr(0, comma)))) return false;
    if (comma == std::string_view::npos) return true;
    list.remove_prefix(comma + 1);
  }
}

// "HTTP/" major "." minor and the line end, one digit each ('#' stands for one).
constexpr std::string_view kVersionShape = "HTTP/#.#\r\n";

// True when `text`, at most as long as kVersionShape, fits the start of that shape.
bool startsVersion(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    bool fits = kVersionShape[i] == '#' ? IsDigit(text[i]) : text[i] == kVersionShape[i];
    if (!fits) return false;
  }
  return true;
}

// A Host value: host [":" port], the port digits only, perhaps none. The host is a registered
// name (an IPv4 address is one too) of host characters and percent-escapes, perhaps empty, or an
// IP literal in brackets.
bool validHost(std::string_view value) {
  // (No user information may stand before a "[", so a whole authority is a host and a port.)
  if (value.starts_with('[')) return boost::urls::parse_authority(value).has_value();
  size_t i = SpanOf(kHostChar, value);
  while (i < value.size() && value[i] == '%') {
    if (value.size() - i < 3 || text::HexValue(value[i + 1]) < 0 ||
        text::HexValue(value[i + 2]) < 0) {
      return false;
    }
    i += 3;
    i += SpanOf(kHostChar, value.substr(i));
  }
  if (i < value.size() && value[i] == ':') {
    ++i;
    while (i < value.size() && IsDigit(value[i])) ++i;
  }
  return i == value.size();
}

// The chunk extensions after a chunk size: *( BWS ";" BWS name [ BWS "=" BWS value ] ), the
// value a token or a quoted string, with no white space after the last of them. Their meaning
// is ignored.
bool validChunkExtensions(std::string_view text) {
  size_t i = 0;
  auto skipWhiteSpace = [&] {
    while (i < text.size() && IsOws(text[i])) ++i;
  };
  auto skipToken = [&] {
    size_t n = SpanOf(kTokenChar, text.substr(i));
    i += n;
    return n > 0;
  };
  while (i < text.size()) {
    skipWhiteSpace();
    if (i == text.size() || text[i] != ';') return false;
    ++i;
    skipWhiteSpace();
    if (!skipToken()) return false;
    size_t nameEnd = i;
    skipWhiteSpace();
    if (i == text.size()) return i == nameEnd;
    if (text[i] == ';') continue;
    if (text[i] != '=') return false;
    ++i;
    skipWhiteSpace();
    if (i < text.size() && text[i] == '"') {
      for (++i;; ++i) {
        if (i >= text.size()) return false;
        if (text[i] == '"') break;
        if (text[i] == '\\') ++i;
      }
      ++i;
    } else if (!skipToken()) {
      return false;
    }
  }
  return true;
}

}  // namespace

RequestParser::Line RequestParser::nextLine(std::string_view input, size_t limit,
                                            bool checkControls, std::string_view& line) {
  size_t searched = std::min(input.size(), limit);
  const void* lf = scanned_ < searched
                       ? std::memchr(input.data() + scanned_, '\n', searched - scanned_)
                       : nullptr;
  if (lf == nullptr) {
    if (input.size() >= limit) return Line::kTooLong;
    // (From the last byte scanned before: a CR there must be followed by the LF.)
    if (checkControls && hasStrayControl(input.substr(scanned_ > 0 ? scanned_ - 1 : 0))) {
      return Line::kMalformed;
    }
    scanned_ = input.size();
    return Line::kPartial;
  }
  scanned_ = 0;
  size_t end = static_cast<size_t>(static_cast<const char*>(lf) - input.data());
  if (end == 0 || input[end - 1] != '\r') return Line::kMalformed;
  line = input.substr(0, end - 1);
  return Line::kWhole;
}

RequestParser::HeadProgress RequestParser::ParseHead(std::string_view input) {
  if (state_ == State::kFailed) return {0, Result::kFailed};
  size_t at = 0;
  while (state_ == State::kRequestLine || state_ == State::kFields) {
    std::string_view rest = input.substr(at);
    std::string_view line;
    // A line that came in pieces is parsed once its end is there; the usual whole line is parsed
    // at once, its end found on the way.
    Line found =
        scanned_ > 0 ? nextLine(rest, kHeaderLimit - headBytes_, true, line) : Line::kWhole;
    Parsed parsed;
    if (found == Line::kWhole) {
      parsed = state_ == State::kRequestLine ? parseRequestLine(rest) : parseFieldLine(rest);
      if (!parsed.check) return reject(parsed.check.error(), at);
      if (parsed.length == 0) {
        found = nextLine(rest, kHeaderLimit - headBytes_, true, line);
        // (A line falls short only while its end has not come.)
        if (found == Line::kWhole) found = Line::kMalformed;
      }
    }
    switch (found) {
      case Line::kWhole:
        break;
      case Line::kPartial:
        return {at, Result::kNeedMore};
      case Line::kTooLong:
        return reject(overLimitError(rest), at);
      case Line::kMalformed:
        return reject(RequestError::kBadRequest, at);
    }
    if (parsed.length > kHeaderLimit - headBytes_) return reject(overLimitError(rest), at);
    at += parsed.length;
    headBytes_ += parsed.length;
  }
  return {at, Result::kDone};
}

RequestError RequestParser::overLimitError(std::string_view input) const {
  if (state_ != State::kRequestLine) return RequestError::kHeaderTooLarge;
  std::string_view within = input.substr(0, kHeaderLimit - headBytes_);
  size_t methodEnd = SpanOf(kTokenChar, within);
  if (methodEnd == within.size() || within[methodEnd] != ' ') return RequestError::kHeaderTooLarge;
  size_t targetStart = methodEnd + 1;
  bool inTarget = targetStart + TargetSpan(within.substr(targetStart)) == within.size();
  return inTarget ? RequestError::kURITooLong : RequestError::kHeaderTooLarge;
}

RequestParser::HeadProgress RequestParser::reject(RequestError error, size_t consumed) {
  state_ = State::kFailed;
  error_ = error;
  return {consumed, Result::kFailed};
}

RequestParser::Parsed RequestParser::parseRequestLine(std::string_view input) {
  size_t methodEnd = SpanOf(kTokenChar, input);
  if (methodEnd == input.size()) return {};
  if (methodEnd == 0 && input[0] == '\r') return parseEmptyLine(input);
  if (methodEnd == 0 || input[methodEnd] != ' ')
    return {0, std::unexpected(RequestError::kBadRequest)};
  size_t targetStart = methodEnd + 1;
  size_t targetEnd = targetStart + TargetSpan(input.substr(targetStart));
  if (targetEnd == input.size()) return {};
  if (targetEnd == targetStart || input[targetEnd] != ' ')
    return {0, std::unexpected(RequestError::kBadRequest)};
  std::string_view version = input.substr(targetEnd + 1, kVersionShape.size());
  // (The usual version is taken whole at once.)
  if (version != "HTTP/1.1\r\n" && !startsVersion(version))
    return {0, std::unexpected(RequestError::kBadRequest)};
  if (version.size() < kVersionShape.size()) return {};
  if (version[5] != '1') return {0, std::unexpected(RequestError::kBadVersion)};
  // A later minor version is served as the latest one known.
  http11_ = version[7] != '0';
  head_.method.assign(input.substr(0, methodEnd));
  head_.target.assign(input.substr(targetStart, targetEnd - targetStart));
  head_.proto.assign(version.substr(0, kVersionShape.size() - 2));
  state_ = State::kFields;
  return {targetEnd + 1 + kVersionShape.size(), {}};
}

RequestParser::Parsed RequestParser::parseEmptyLine(std::string_view input) {
  if (input.size() < 2) return {};
  if (input[1] != '\n') return {0, std::unexpected(RequestError::kBadRequest)};
  return {2, {}};
}

RequestParser::Parsed RequestParser::parseFieldLine(std::string_view input) {
  if (input.empty()) return {};
  if (input[0] == '\r') {
    Parsed parsed = parseEmptyLine(input);
    if (parsed.length > 0) parsed.check = endHead();
    return parsed;
  }
  // A line that starts with white space would continue the field before it (obsolete line
  // folding), which is not accepted: it holds no name.
  size_t nameEnd = SpanOf(kTokenChar, input);
  if (nameEnd == input.size()) return {};
  if (nameEnd == 0 || input[nameEnd] != ':') return {0, std::unexpected(RequestError::kBadRequest)};
  size_t valueStart = nameEnd + 1;
  size_t valueEnd = valueStart + FieldValueSpan(input.substr(valueStart));
  if (valueEnd == input.size()) return {};
  if (input[valueEnd] != '\r') return {0, std::unexpected(RequestError::kBadRequest)};
  if (valueEnd + 1 == input.size()) return {};
  if (input[valueEnd + 1] != '\n') return {0, std::unexpected(RequestError::kBadRequest)};
  Check check =
      onField(input.substr(0, nameEnd), TrimOws(input.substr(valueStart, valueEnd - valueStart)));
  return {valueEnd + 2, check};
}

RequestParser::Check RequestParser::onField(std::string_view name, std::string_view value) {
  if (EqualsIgnoreCase(name, "Host")) {
    if (sawHost_ || !validHost(value)) return std::unexpected(RequestError::kBadRequest);
    sawHost_ = true;
    head_.host.assign(value);
    return {};
  }
  // The coding is the server's business: the handler sees the decoded body only.
  if (EqualsIgnoreCase(name, "Transfer-Encoding")) return onTransferEncoding(value);
  Check check;
  if (EqualsIgnoreCase(name, "Content-Length")) {
    check = onContentLength(value);
  } else if (EqualsIgnoreCase(name, "Connection") || EqualsIgnoreCase(name, "Proxy-Connection")) {
    check = onConnection(value);
  } else if (http11_ && EqualsIgnoreCase(name, "Expect") &&
             EqualsIgnoreCase(value, "100-continue")) {
    // (An HTTP/1.0 client knows no interim answers.)
    expectsContinue_ = true;
  }
  if (check) addField(name, value);
  return check;
}

RequestParser::Check RequestParser::onTransferEncoding(std::string_view value) {
  // Two framings, or two lists of codings, could be read differently by another server on the
  // way: refused.
  if (sawTransferEncoding_ || sawContentLength_) return std::unexpected(RequestError::kBadRequest);
  // An HTTP/1.0 server on the way may not know the coding and take the body for the start of the
  // next request: a body so framed is refused.
  if (!http11_) return std::unexpected(RequestError::kBadRequest);
  sawTransferEncoding_ = true;
  // Only a final chunked tells where the body ends: a coding after chunked leaves the length
  // unknown whatever the codings are, so the connection cannot be read on.
  bool lastIsChunked = false;
  bool unknown = false;
  bool framed = everyElement(value, [&](std::string_view coding) {
    if (coding.empty()) return true;
    if (lastIsChunked) return false;
    lastIsChunked = EqualsIgnoreCase(coding, "chunked");
    unknown = unknown || !lastIsChunked;
    return true;
  });
  if (!framed) return std::unexpected(RequestError::kBadRequest);
  if (unknown || !lastIsChunked) return std::unexpected(RequestError::kUnknownCoding);
  chunked_ = true;
  return {};
}

RequestParser::Check RequestParser::onContentLength(std::string_view value) {
  if (chunked_) return std::unexpected(RequestError::kBadRequest);
  // A list of lengths, or a field repeated, is accepted as long as every length is the same.
  bool valid = everyElement(value, [&](std::string_view digits) {
    std::optional<uint64_t> length = text::ParseDecimal<uint64_t>(digits);
    if (!length) return false;
    if (sawContentLength_ && *length != contentLength_) return false;
    sawContentLength_ = true;
    contentLength_ = *length;
    return true;
  });
  if (!valid) return std::unexpected(RequestError::kBadRequest);
  return {};
}

RequestParser::Check RequestParser::onConnection(std::string_view value) {
  bool valid = everyElement(value, [&](std::string_view option) {
    if (SpanOf(kTokenChar, option) != option.size()) return false;
    if (EqualsIgnoreCase(option, "close")) connectionClose_ = true;
    if (EqualsIgnoreCase(option, "keep-alive")) connectionKeepAlive_ = true;
    return true;
  });
  if (!valid) return std::unexpected(RequestError::kBadRequest);
  return {};
}

RequestParser::Check RequestParser::endHead() {
  if (http11_ && !sawHost_) return std::unexpected(RequestError::kBadRequest);
  fieldIndex_.reset();
  if (chunked_) {
    head_.header.Del("Trailer");
    state_ = State::kChunkSize;
  } else if (contentLength_ > 0) {
    remaining_ = contentLength_;
    state_ = State::kLengthBody;
  } else {
    state_ = State::kDone;
  }
  return {};
}

void RequestParser::addField(std::string_view name, std::string_view value) {
  ++fieldCount_;
  Header& header = head_.header;
  std::string key = CanonicalKey(name);
  Header::Field* field = nullptr;
  if (fieldIndex_) {
    auto found = fieldIndex_->find(key);
    if (found != fieldIndex_->end()) field = &header.fields_[found->second];
  } else {
    field = header.find(key);
  }
  if (field != nullptr) {
    field->values.emplace_back(value);
    return;
  }
  if (fieldIndex_) fieldIndex_->emplace(key, header.fields_.size());
  header.append(std::move(key), std::string(value));
  if (!fieldIndex_ && header.fields_.size() == kIndexedFields) {
    fieldIndex_ = std::make_unique<std::unordered_map<std::string, size_t>>();
    for (size_t i = 0; i < header.fields_.size(); ++i)
      fieldIndex_->emplace(header.fields_[i].name, i);
  }
}

RequestParser::BodyProgress RequestParser::ParseBody(std::string_view input, std::span<char> out) {
  BodyProgress progress;
  for (;;) {
    std::string_view rest = input.substr(progress.consumed);
    switch (state_) {
      case State::kLengthBody:
      case State::kChunkData: {
        size_t n = std::min(rest.size(), out.size() - progress.copied);
        if (n > remaining_) n = static_cast<size_t>(remaining_);
        if (n > 0) std::memcpy(out.data() + progress.copied, rest.data(), n);
        progress.consumed += n;
        progress.copied += n;
        remaining_ -= n;
        if (remaining_ > 0) return progress;
        state_ = state_ == State::kLengthBody ? State::kDone : State::kChunkDataEnd;
        break;
      }
      case State::kChunkDataEnd:
        // The CR LF after the data of a chunk.
        if (rest.size() < 2 && std::string_view("\r\n").starts_with(rest)) return progress;
        if (!rest.starts_with("\r\n")) {
          fail("bad chunk end");
          break;
        }
        progress.consumed += 2;
        state_ = State::kChunkSize;
        break;
      case State::kChunkSize:
      case State::kTrailer: {
        bool sizeLine = state_ == State::kChunkSize;
        std::string_view line;
        Line found =
            nextLine(rest, sizeLine ? kChunkLineLimit : kTrailerLimit - trailerBytes_, false, line);
        if (found == Line::kPartial) return progress;
        if (found != Line::kWhole) {
          fail(sizeLine ? "bad chunk size line" : "bad trailer");
          break;
        }
        progress.consumed += line.size() + 2;
        if (sizeLine) {
          parseChunkSize(line);
        } else {
          parseTrailer(line);
        }
        break;
      }
      case State::kDone:
        return progress;
      case State::kFailed:
        progress.failed = true;
        return progress;
      case State::kRequestLine:
      case State::kFields:
        fail("body read before the head");
        break;
    }
  }
}

void RequestParser::parseChunkSize(std::string_view line) {
  uint64_t size = 0;
  size_t digits = 0;
  for (; digits < line.size(); ++digits) {
    int digit = text::HexValue(line[digits]);
    if (digit < 0) break;
    if (size > std::numeric_limits<uint64_t>::max() >> 4) return fail("chunk size too large");
    size = size << 4 | static_cast<uint64_t>(digit);
  }
  if (digits == 0) return fail("bad chunk size");
  if (!validChunkExtensions(line.substr(digits))) return fail("bad chunk extension");
  if (size == 0) {
    state_ = State::kTrailer;
  } else {
    remaining_ = size;
    state_ = State::kChunkData;
  }
}

void RequestParser::parseTrailer(std::string_view line) {
  if (line.empty()) {
    state_ = State::kDone;
    return;
  }
  trailerBytes_ += line.size() + 2;
  // Trailer fields arrive after the handler has the map: they are checked and dropped.
  std::string_view name, value;
  if (!splitField(line, name, value)) fail("bad trailer field");
}

void RequestParser::fail(std::string_view failure) {
  state_ = State::kFailed;
  failure_ = failure;
}

}  // namespace platform::http::detail
