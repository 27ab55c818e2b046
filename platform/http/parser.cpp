#include "platform/http/parser.h"

#include <algorithm>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <cstring>

namespace platform::http::detail {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

}  // namespace

RequestParser::RequestParser(RequestHead& head) : head_(head) {
  header_limit(kHeaderLimit);
  body_limit(boost::none);
}

int RequestParser::RejectStatus(beast::error_code ec) const {
  if (rejectStatus_ != 0) return rejectStatus_;
  if (ec == bhttp::error::header_limit) return 431;
  return 400;
}

void RequestParser::reject(int status, beast::error_code& ec) {
  rejectStatus_ = status;
  ec = bhttp::error::bad_value;
}

void RequestParser::on_request_impl(bhttp::verb, beast::string_view methodText,
                                    beast::string_view target, int version, beast::error_code&) {
  head_.method.assign(methodText.data(), methodText.size());
  head_.target.assign(target.data(), target.size());
  head_.proto.assign(version == 11 ? std::string_view("HTTP/1.1") : std::string_view("HTTP/1.0"));
}

void RequestParser::on_field_impl(bhttp::field name, beast::string_view nameText,
                                  beast::string_view value, beast::error_code& ec) {
  // Trailer fields of a chunked body arrive after the handler has the header map: dropped.
  if (headerDone_) return;
  if (name == bhttp::field::host) {
    if (sawHost_) return reject(400, ec);
    sawHost_ = true;
    head_.host.assign(value.data(), value.size());
    return;
  }
  if (name == bhttp::field::transfer_encoding) {
    // The coding is the server's business: the handler sees the decoded body only.
    if (sawTransferEncoding_) return reject(400, ec);
    sawTransferEncoding_ = true;
    int chunkedCount = 0;
    bool empty = true;
    for (auto coding : bhttp::token_list{value}) {
      empty = false;
      if (!beast::iequals(coding, "chunked")) return reject(501, ec);
      ++chunkedCount;
    }
    if (empty) return reject(501, ec);
    if (chunkedCount > 1) return reject(400, ec);
    chunked_ = true;
    return;
  }
  // An HTTP/1.0 client knows no interim answers.
  if (name == bhttp::field::expect && head_.proto == "HTTP/1.1" &&
      beast::iequals(value, "100-continue")) {
    expectsContinue_ = true;
  }
  head_.header.Add(std::string_view(nameText.data(), nameText.size()),
                   std::string(value.data(), value.size()));
}

void RequestParser::on_header_impl(beast::error_code& ec) {
  headerDone_ = true;
  if (chunked_) {
    head_.header.Del("Content-Length");
    head_.header.Del("Trailer");
  }
  if (head_.proto == "HTTP/1.1" && !sawHost_) return reject(400, ec);
}

size_t RequestParser::copy(beast::string_view body) {
  size_t n = std::min(body.size(), destination_.size() - copied_);
  std::memcpy(destination_.data() + copied_, body.data(), n);
  copied_ += n;
  return n;
}

size_t RequestParser::on_body_impl(beast::string_view body, beast::error_code&) {
  return copy(body);
}

size_t RequestParser::on_chunk_body_impl(uint64_t, beast::string_view body, beast::error_code&) {
  return copy(body);
}

}  // namespace platform::http::detail
