#pragma once

#include <string>
#include <string_view>

namespace platform::json {

// Appends `text` as a JSON string that is always valid UTF-8 and always one line: the quote,
// the backslash and the control bytes 0x00-0x1F and 0x7F escaped (\b \f \n \r \t, else
// \u00XX in lowercase hex); other ASCII, "/" "<" ">" "&" included, and well-formed UTF-8
// (RFC 3629) unchanged; each byte from 0x80 up that does not begin a well-formed sequence
// written as \ufffd.
void AppendString(std::string& buf, std::string_view text);

}  // namespace platform::json
