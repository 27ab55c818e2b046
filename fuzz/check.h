#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

// The checks of the fuzz targets. A broken property aborts, which both the fuzzer and the
// corpus replay report as a failure of the input that broke it.
namespace fuzz {

[[noreturn]] inline void Fail(std::string_view what) {
  std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

inline void Require(bool holds, std::string_view what) {
  if (!holds) Fail(what);
}

// True when `text` is well-formed UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing
// above U+10FFFF).
bool IsUtf8(std::string_view text);

}  // namespace fuzz
