#pragma once

#include <boost/container/small_vector.hpp>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/http/parser.h"
#include "platform/http/request.h"

namespace platform::http::detail {

// The status line and fields of a response, built by appending; a usual head takes no
// allocation of its own.
using HeadText = boost::container::small_vector<char, 512>;

inline std::string_view View(const HeadText& text) { return {text.data(), text.size()}; }

// What one request needs while it is read and answered. It lives only while the request is
// served, so an idle connection holds none of it.
struct Exchange final {
  Exchange() : parser(head) {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // An exchange is too large for the general allocator's fast per-thread cache, and one comes
  // and goes with every request: each thread keeps a few freed ones for its next requests
  // (platform/http/detail/exchange_cache.h).
  static void* operator new(size_t size);
  static void operator delete(void* block, size_t size) noexcept;

  RequestHead head;
  RequestParser parser;
  HeadText responseHead;     // status line and fields of the response
  std::string responseBody;  // body bytes held back until the handler ends or they overflow
};

}  // namespace platform::http::detail
