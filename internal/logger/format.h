#pragma once

#include <fmt/format.h>

#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>

namespace logger {

// Rewrites a printf-style format into libfmt's syntax for `valueCount` values: each verb
// (%v, %d, %s, or any other letter, after optional flags and width, which are ignored) takes
// the next value in its default text form; %% is a percent sign; a verb without a value
// left becomes the text "%!v(MISSING)". Braces are kept as text.
std::string TranslatePrintf(std::string_view format, size_t valueCount);

// `format` filled printf-style with `values` (see TranslatePrintf): a string unchanged, a
// number in decimal.
template <class... Args>
std::string Sprintf(std::string_view format, const Args&... values) {
  return fmt::vformat(TranslatePrintf(format, sizeof...(Args)), fmt::make_format_args(values...));
}

// The values in their default text forms, with a blank between two neighbours of which
// neither is a string.
template <class... Args>
std::string Sprint(const Args&... values) {
  std::string out;
  bool previousIsText = true;
  [[maybe_unused]] auto append = [&]<class T>(const T& value) {
    constexpr bool isText = std::is_convertible_v<const T&, std::string_view>;
    if (!previousIsText && !isText) out += ' ';
    fmt::format_to(std::back_inserter(out), "{}", value);
    previousIsText = isText;
  };
  (append(values), ...);
  return out;
}

}  // namespace logger
