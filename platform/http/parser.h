#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/http/request.h"
#include "platform/http/request_error.h"

namespace platform::http::detail {

// Parses one HTTP/1.1 or 1.0 request from the bytes a connection reads: the head straight into a
// RequestHead, then the body, with any chunked coding removed. It is handed the connection's
// unparsed bytes again and again and tells each time how many it has taken; a line that has not
// arrived whole is left to be handed again with more bytes behind it, and what was scanned of it
// is not scanned again until its end has come.
// Made afresh for every request.
//
// The head is the request line ("method SP target SP HTTP/1.x", x a digit; a minor version
// above 1 is read as 1) and the fields ("name: value", the name a token, spaces and tabs around
// the value dropped), every line ended by CR LF, then an empty line; at most kHeaderLimit bytes,
// counting the empty lines that may come before the request line and are skipped. The map gets
// the fields under their canonical names but "Host" (kept apart, and checked to be a host and
// an optional port) and "Transfer-Encoding" (the body is handed decoded; an HTTP/1.0 request
// that names a coding is refused); a chunked request's map holds no "Trailer" either.
class RequestParser {
 public:
  static constexpr size_t kHeaderLimit = 1 << 20;
  // A chunk-size line (size and extensions) may hold this many bytes.
  static constexpr size_t kChunkLineLimit = 4096;
  // The trailer fields of a chunked body may hold this many bytes.
  static constexpr size_t kTrailerLimit = 64 * 1024;

  enum class Result { kNeedMore, kDone, kFailed };
  struct HeadProgress {
    size_t consumed = 0;  // bytes taken from the front of the input
    Result result = Result::kNeedMore;
  };
  struct BodyProgress {
    size_t consumed = 0;  // bytes taken from the front of the input
    size_t copied = 0;    // body bytes copied to the output
    bool failed = false;  // the framing is broken: the body cannot be read on
  };

  explicit RequestParser(RequestHead& head) : head_(head) {}
  RequestParser(const RequestParser&) = delete;
  RequestParser& operator=(const RequestParser&) = delete;

  // Parses what `input` holds of the head: the bytes that follow those taken by earlier calls.
  // kDone once the head is complete (the RequestHead is filled, the body follows), kFailed when
  // it is malformed or too large (Error tells why), kNeedMore otherwise.
  [[nodiscard]] HeadProgress ParseHead(std::string_view input);
  // Why the head failed: kBadRequest; kURITooLong for a request target that runs over the head
  // limit, kHeaderTooLarge for a head over it otherwise; kUnknownCoding for a transfer coding
  // other than chunked (a coding after chunked is kBadRequest: it leaves the body's length
  // unknown); kBadVersion for a major version other than 1.
  RequestError Error() const { return error_; }
  // An upper bound of the memory that the head parsed so far takes: what is copied of it into
  // the RequestHead and the field index, the map's room as it grows, and the parts the target
  // is taken apart into. The input is not counted.
  size_t HeadMemory() const {
    return 2 * headBytes_ + 2 * head_.target.size() + fieldCount_ * kFieldMemory;
  }

  // After the head: whether the connection may carry another request after this one, as the
  // client asked ("Connection: close" ends it; an HTTP/1.0 client must ask for "keep-alive").
  bool KeepAlive() const { return !connectionClose_ && (http11_ || connectionKeepAlive_); }
  // After the head: true for HTTP/1.1 (and the later 1.x versions served as it), false for
  // HTTP/1.0.
  bool Http11() const { return http11_; }
  // True when an HTTP/1.1 client asked for "100-continue" before it sends its body.
  bool ExpectsContinue() const { return expectsContinue_; }

  // Decodes what `input` holds of the body (the bytes that follow those taken by the head and by
  // earlier calls) into `out`, as far as both reach. Once it failed, it fails again.
  [[nodiscard]] BodyProgress ParseBody(std::string_view input, std::span<char> out);
  // True once the body has ended (at once for a request without one).
  bool BodyDone() const { return state_ == State::kDone; }
  // How many body bytes are still to come at the least: what is left of a body of known length,
  // or of the current chunk of a chunked one.
  uint64_t MinBodyLeft() const {
    return state_ == State::kLengthBody || state_ == State::kChunkData ? remaining_ : 0;
  }
  // What is wrong with a body whose parse failed.
  std::string_view BodyFailure() const { return failure_; }

 private:
  enum class State : uint8_t {
    kRequestLine,
    kFields,
    kLengthBody,
    kChunkSize,
    kChunkData,
    kChunkDataEnd,
    kTrailer,
    kDone,
    kFailed,
  };
  enum class Line { kWhole, kPartial, kTooLong, kMalformed };

  // Finds the line at the front of `input`, of at most `limit` bytes with its CR LF; on kWhole,
  // `line` is the line without them. `checkControls` rejects a partial line that holds a control
  // byte already, so that a client speaking some other protocol is answered at once.
  Line nextLine(std::string_view input, size_t limit, bool checkControls, std::string_view& line);
  // Whether a head line is acceptable: nothing, or why the request is refused.
  using Check = std::expected<void, RequestError>;
  // What the parse of a head line found: its length with the CR LF, or why the request is
  // refused; neither when the line has not arrived whole.
  struct Parsed {
    size_t length = 0;
    Check check;
  };
  // Each parses the line at the front of `input`: the request line or an empty line before it;
  // a field line or the empty line that ends the head.
  Parsed parseRequestLine(std::string_view input);
  Parsed parseFieldLine(std::string_view input);
  // The parse of an empty line at the front of `input`, which starts with a CR.
  static Parsed parseEmptyLine(std::string_view input);
  // The error for a head line at the front of `input` that runs over the head limit.
  RequestError overLimitError(std::string_view input) const;
  Check onField(std::string_view name, std::string_view value);
  Check onTransferEncoding(std::string_view value);
  Check onContentLength(std::string_view value);
  Check onConnection(std::string_view value);
  Check endHead();
  void addField(std::string_view name, std::string_view value);
  HeadProgress reject(RequestError error, size_t consumed);

  // Each fails the body when its framing is broken.
  void parseChunkSize(std::string_view line);
  void parseTrailer(std::string_view line);
  void fail(std::string_view failure);

  // What one field may take beyond its name and value bytes: its place in the map's vector,
  // which while it grows holds up to 1.6 times its fields' room and, while it moves them, the
  // old room too; its entry in the field index with its share of the index's buckets; and the
  // allocator's own bytes of each block.
  static constexpr size_t kFieldMemory = 3 * sizeof(Header::Field) + 160;

  RequestHead& head_;
  State state_ = State::kRequestLine;
  // Bytes of the pending partial line already scanned for its end.
  size_t scanned_ = 0;
  size_t headBytes_ = 0;
  size_t fieldCount_ = 0;  // lines added to the map
  size_t trailerBytes_ = 0;
  // Body bytes left: of the whole body, or of the current chunk.
  uint64_t remaining_ = 0;
  uint64_t contentLength_ = 0;
  RequestError error_ = RequestError::kBadRequest;
  std::string_view failure_;
  bool http11_ = false;
  bool sawHost_ = false;
  bool sawContentLength_ = false;
  bool sawTransferEncoding_ = false;
  bool chunked_ = false;
  bool connectionClose_ = false;
  bool connectionKeepAlive_ = false;
  bool expectsContinue_ = false;
  // The position of each field of the map by name, made once a head has many fields, so that a
  // head of many short fields costs no time quadratic in their count.
  std::unique_ptr<std::unordered_map<std::string, size_t>> fieldIndex_;
};

}  // namespace platform::http::detail
