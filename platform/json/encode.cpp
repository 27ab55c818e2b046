#include "platform/json/encode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/text/ascii.h"
#include "platform/text/byte_table.h"
#include "platform/text/utf8.h"

namespace platform::json {
namespace {

enum ByteClass : uint8_t { kPlain, kEscape, kHigh };

constexpr auto kByteClass = text::ByteTable<ByteClass>()
                                .With(0x00, 0x1F, kEscape)
                                .With("\"\\\x7F", kEscape)
                                .With(0x80, 0xFF, kHigh);

char* WriteEscape(char* out, unsigned char b) {
  char named = 0;
  switch (b) {
    case '"':
      named = '"';
      break;
    case '\\':
      named = '\\';
      break;
    case '\b':
      named = 'b';
      break;
    case '\f':
      named = 'f';
      break;
    case '\n':
      named = 'n';
      break;
    case '\r':
      named = 'r';
      break;
    case '\t':
      named = 't';
      break;
    default:
      break;
  }
  *out++ = '\\';
  if (named != 0) {
    *out++ = named;
    return out;
  }
  std::memcpy(out, "u00", 3);
  out[3] = text::HexDigit(b >> 4);
  out[4] = text::HexDigit(b & 0xF);
  return out + 5;
}

// Escapes the text from `p` up to at least `stop` (a UTF-8 sequence that begins before
// `stop` is taken whole, up to `end`) into `out`; returns the end of the output and leaves
// `p` after the last byte taken. Writes at most 6 bytes per byte taken.
char* EscapeSlice(char* out, const char*& from, const char* stop, const char* end) {
  // A local cursor: writes through `out` could alias `from`, which would force a reload of
  // it on every byte.
  const char* p = from;
  while (p < stop) {
    if (stop - p >= 16) {
      if (detail::Chunk chunk = detail::LoadChunk(p); detail::IsPlainChunk(chunk)) {
        detail::StoreChunk(out, chunk);
        out += 16;
        p += 16;
        continue;
      }
    }
    unsigned char b = static_cast<unsigned char>(*p);
    switch (kByteClass[b]) {
      case kPlain:
        *out++ = static_cast<char>(b);
        ++p;
        break;
      case kEscape:
        out = WriteEscape(out, b);
        ++p;
        break;
      default:
        if (size_t n = text::WellFormedUtf8Length(std::string_view(p, end)); n != 0) {
          std::memcpy(out, p, n);
          out += n;
          p += n;
        } else {
          std::memcpy(out, "\\ufffd", 6);
          out += 6;
          ++p;
        }
    }
  }
  from = p;
  return out;
}

}  // namespace

char* detail::WriteEscaped(char* out, std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  out = EscapeSlice(out, p, end, end);
  *out++ = '"';
  return out;
}

void AppendString(std::string& buf, std::string_view text) {
  constexpr size_t kSlice = 4096;
  if (text.size() <= kSlice) {
    size_t old = buf.size();
    buf.resize_and_overwrite(old + MaxStringSize(text.size()), [&](char* data, size_t) {
      return static_cast<size_t>(WriteString(data + old, text) - data);
    });
    return;
  }
  const char* p = text.data();
  const char* end = p + text.size();
  bool first = true;
  do {
    const char* stop = p + std::min<size_t>(kSlice, static_cast<size_t>(end - p));
    size_t old = buf.size();
    // Room for the slice, a UTF-8 sequence running past its end, and both quotes.
    size_t room = static_cast<size_t>(stop - p) * 6 + 8;
    buf.resize_and_overwrite(old + room, [&](char* data, size_t) {
      char* out = data + old;
      if (first) *out++ = '"';
      out = EscapeSlice(out, p, stop, end);
      if (p == end) *out++ = '"';
      return static_cast<size_t>(out - data);
    });
    first = false;
  } while (p < end);
}

}  // namespace platform::json
