/*
 * Holds typed statement arguments and turns each into two forms: Bound gives what is sent to the
 * database, Rendered gives what diagnostics show. Both visit the same variant but treat times
 * differently: binding uses UTC with microseconds, rendering uses the time's own offset with
 * milliseconds. RenderSql puts the rendered forms into the statement text.
 */
#include "platform/orm/arg.h"

#include <algorithm>

#include "platform/text/ascii.h"
#include "platform/text/digits.h"
#include "platform/text/time.h"

namespace platform::orm {
namespace {

using namespace std::chrono;

// Gathers the call operators of several lambdas into one object, so std::visit picks the lambda by
// the type the variant holds.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;  // clang before 17 deduces no aggregate by itself

std::string Quoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

// Judges single bytes, not characters. Tabs, line feeds and bytes 127 to 160 and 173 fail, and one
// of them is enough to hide a whole byte string.
bool Printable(unsigned char byte) {
  return (byte >= 32 && byte <= 126) || (byte >= 161 && byte <= 172) || byte >= 174;
}

std::string RenderTime(const Time& time) {
  if (time.IsZero()) return "'0000-00-00 00:00:00'";
  std::string rendered(text::kDateTimeSize, '\0');
  // Adding the offset yields the wall-clock reading, so this value is good for printing only and
  // no longer names the instant.
  sys_time<nanoseconds> local = time.At() + time.Offset();
  text::WriteDateTime(rendered.data(), floor<seconds>(local), '-', ' ');
  if (auto millis = duration_cast<milliseconds>(local - floor<seconds>(local)).count();
      millis != 0) {
    // Trailing zeros are dropped: 120 ms gives ".12" and 5 ms gives ".005". The loop below ends
    // because millis is not zero here, so some digit is not '0'.
    char digits[3];
    text::WriteDigits<3>(digits, static_cast<unsigned>(millis));
    size_t kept = 3;
    while (digits[kept - 1] == '0') --kept;
    rendered += '.';
    rendered.append(digits, kept);
  }
  return Quoted(rendered);
}

std::string BindTime(const Time& time) {
  if (time.IsZero()) return "0001-01-01 00:00:00+00";
  constexpr std::string_view kZone = "+00";
  // Sized exactly in advance, as the writes below fill it in place: seven bytes for the dot and
  // six digits, then the zone.
  std::string bound(text::kDateTimeSize + 7 + kZone.size(), '\0');  // ".uuuuuu" between
  sys_seconds second = floor<seconds>(time.At());
  char* out = text::WriteDateTime(bound.data(), second, '-', ' ');
  *out++ = '.';
  // The remainder after rounding down to the second is never negative, even before 1970, so the
  // cast is sound; finer digits are cut off.
  out = text::WriteDigits<6>(
      out, static_cast<unsigned>(duration_cast<microseconds>(time.At() - second).count()));
  std::copy(kZone.begin(), kZone.end(), out);
  return bound;
}

}  // namespace

Arg Arg::Text(std::string column, std::string value) {
  return Arg(std::move(column), std::move(value));
}
Arg Arg::Int64(std::string column, int64_t value) { return Arg(std::move(column), value); }
Arg Arg::Uint64(std::string column, uint64_t value) { return Arg(std::move(column), value); }
Arg Arg::Timestamp(std::string column, Time value) { return Arg(std::move(column), value); }
Arg Arg::OptionalTimestamp(std::string column, std::optional<Time> value) {
  return Arg(std::move(column), value);
}
// The wrapper type keeps a byte string apart from Text in the variant, so it is bound and rendered
// by its own rules.
Arg Arg::Bytes(std::string column, std::optional<std::string> value) {
  return Arg(std::move(column), ByteString{std::move(value)});
}

pq::Param Arg::Bound() const {
  return std::visit(Overloaded{
                        [](const std::string& text) { return pq::Param{text}; },
                        [](int64_t number) { return pq::Param{std::to_string(number)}; },
                        [](uint64_t number) { return pq::Param{std::to_string(number)}; },
                        [](const Time& time) { return pq::Param{BindTime(time)}; },
                        [](const std::optional<Time>& time) {
                          return time ? pq::Param{BindTime(*time)} : pq::Param{};
                        },
                        [](const ByteString& bytes) {
                          return pq::Param{bytes.bytes, true};
                        },
                    },
                    value_);
}

std::string Arg::Rendered() const {
  // Tested before the value is looked at, so it covers every type, NULL included.
  if (column_ == "password") return "'<redacted>'";
  return std::visit(Overloaded{
                        [](const std::string& text) { return Quoted(text); },
                        [](int64_t number) { return std::to_string(number); },
                        [](uint64_t number) { return std::to_string(number); },
                        [](const Time& time) { return RenderTime(time); },
                        [](const std::optional<Time>& time) {
                          return time ? RenderTime(*time) : std::string("NULL");
                        },
                        [](const ByteString& bytes) {
                          if (!bytes.bytes) return std::string("NULL");
                          for (char c : *bytes.bytes) {
                            if (!Printable(static_cast<unsigned char>(c)))
                              return std::string("'<binary>'");
                          }
                          return Quoted(*bytes.bytes);
                        },
                    },
                    value_);
}

std::string RenderSql(std::string_view sql, std::span<const Arg> args) {
  std::string rendered;
  rendered.reserve(sql.size());
  size_t i = 0;
  while (i < sql.size()) {
    // Without a "$" the step is one byte. With one, it takes in all the digits that follow, so
    // "$12" is never read as "$1" and a "2".
    size_t end = i + 1;
    if (sql[i] == '$') {
      while (end < sql.size() && text::IsDigit(sql[end])) ++end;
    }
    // The number after a "$", if any; one of more than nine digits names no argument.
    size_t n = 0;
    // The length counts the "$" too, hence 10 for nine digits. On the last byte i + 1 equals the
    // size, which substr accepts, giving an empty view.
    if (end - i <= 10) n = text::ParseDecimal<size_t>(sql.substr(i + 1, end - i - 1)).value_or(0);
    if (n >= 1 && n <= args.size()) {
      // The inserted text is not scanned again, so a "$2" inside a value stays as it is.
      rendered += args[n - 1].Rendered();
    } else {
      rendered += sql.substr(i, end - i);
    }
    i = end;
  }
  return rendered;
}

}  // namespace platform::orm
