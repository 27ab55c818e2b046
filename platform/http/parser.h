#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/http/request.h"

namespace platform::http::detail {

// Parses one request into a RequestHead and hands the body, with any chunked coding removed,
// to the span set by SetDestination. Stores the fields itself, so no field size is limited
// but by the header limit, and checks the framing that the base parser lets through: a second
// Host, a doubled or unknown transfer coding. Made afresh for every request.
class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  static constexpr uint64_t kHeaderLimit = 1 << 20;

  explicit RequestParser(RequestHead& head);

  // The status to answer a request that failed to parse with `ec`.
  int RejectStatus(boost::beast::error_code ec) const;
  // True when the request asked for "100-continue" before it sends its body.
  bool ExpectsContinue() const { return expectsContinue_; }
  bool Chunked() const { return chunked_; }

  // Where the next put() copies body bytes to; Copied() tells how many it copied.
  void SetDestination(std::span<char> destination) {
    destination_ = destination;
    copied_ = 0;
  }
  size_t Copied() const { return copied_; }

 private:
  void on_request_impl(boost::beast::http::verb method, boost::beast::string_view methodText,
                       boost::beast::string_view target, int version,
                       boost::beast::error_code& ec) override;
  void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code&) override {}
  void on_field_impl(boost::beast::http::field name, boost::beast::string_view nameText,
                     boost::beast::string_view value, boost::beast::error_code& ec) override;
  void on_header_impl(boost::beast::error_code& ec) override;
  void on_body_init_impl(const boost::optional<uint64_t>&, boost::beast::error_code&) override {}
  size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) override;
  void on_chunk_header_impl(uint64_t, boost::beast::string_view,
                            boost::beast::error_code&) override {}
  size_t on_chunk_body_impl(uint64_t, boost::beast::string_view body,
                            boost::beast::error_code& ec) override;
  void on_finish_impl(boost::beast::error_code&) override {}

  size_t copy(boost::beast::string_view body);
  void reject(int status, boost::beast::error_code& ec);

  RequestHead& head_;
  std::span<char> destination_;
  size_t copied_ = 0;
  int rejectStatus_ = 0;
  bool headerDone_ = false;
  bool sawHost_ = false;
  bool sawTransferEncoding_ = false;
  bool chunked_ = false;
  bool expectsContinue_ = false;
};

}  // namespace platform::http::detail
