// Printf-style formatting of messages (Emitf, Printf) through libfmt.
#include "internal/logger/format.h"

#include "platform/text/ascii.h"

namespace logger {

std::string TranslatePrintf(std::string_view format, size_t valueCount) {
  std::string out;
  out.reserve(format.size() + 8);
  size_t used = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c == '{' || c == '}') {
      // libfmt reads a doubled brace as one literal brace, so message text such as {id} is not
      // taken for a replacement field.
      out.append(2, c);
      continue;
    }
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    if (format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    size_t verb = i + 1;
    while (verb < format.size() && !platform::text::IsAlpha(format[verb])) ++verb;
    if (verb == format.size()) {
      out.append(format.substr(i));
      break;
    }
    // With one value, "%5d of %s" becomes "{} of %!v(MISSING)"; a second {} would make vformat
    // throw for want of an argument.
    out += used < valueCount ? "{}" : "%!v(MISSING)";
    ++used;
    // Leaves i on the verb letter, which the loop's ++i then steps past.
    i = verb;
  }
  return out;
}

}  // namespace logger
