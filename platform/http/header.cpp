// The header map of requests and responses: canonical names, values in the order they came.
#include "platform/http/header.h"

#include <algorithm>
#include <bit>

#include "platform/http/chars.h"

namespace platform::http {
namespace {

using detail::CharClass;
using detail::Is;
using detail::ToLower;
using detail::ToUpper;

// Names that handlers give all the time, in canonical form: known so at one comparison.
constexpr std::string_view kUsualNames[] = {
    "Content-Type", "Content-Length", "X-Content-Type-Options", "Cache-Control", "Location", "Date",
    "User-Agent",   "Referer",
};

// True when `name` is already in canonical form (or may not be canonicalised at all), so the
// common lookups with literal names allocate nothing.
bool isCanonical(std::string_view name) {
  if (std::find(std::begin(kUsualNames), std::end(kUsualNames), name) != std::end(kUsualNames)) {
    return true;
  }
  // (One table lookup and no branch per byte: names are checked on every lookup.)
  static_assert(detail::kLowerChar == detail::kUpperChar << 1);
  constexpr int kUpperBit = std::countr_zero(unsigned{detail::kUpperChar});
  constexpr int kHyphenBit = std::countr_zero(unsigned{detail::kHyphenChar});
  unsigned upper = 1;  // 1 where the next letter must be upper case
  unsigned wrongCase = 0;
  unsigned tokens = detail::kTokenChar;
  for (char c : name) {
    unsigned classes = detail::kCharClasses[c];
    // Where upper case is due, a lower-case letter is wrong, and the other way round.
    wrongCase |= classes >> (kUpperBit + upper);
    tokens &= classes;
    upper = classes >> kHyphenBit & 1;
  }
  return (wrongCase & 1) == 0 || (tokens & detail::kTokenChar) == 0;
}

// `name` in canonical form: itself when it is canonical already, else its canonical copy.
std::string canonicalName(std::string_view name) {
  return isCanonical(name) ? std::string(name) : CanonicalKey(name);
}

}  // namespace

std::string CanonicalKey(std::string_view name) {
  std::string key;
  bool valid = true;
  // (The count handed to the callback may exceed the size asked for: libstdc++ 12 passes the
  // new capacity.)
  key.resize_and_overwrite(name.size(), [&](char* out, size_t) {
    bool upper = true;
    for (size_t i = 0; i < name.size(); ++i) {
      char c = name[i];
      valid &= Is(CharClass::kTokenChar, c);
      out[i] = upper ? ToUpper(c) : ToLower(c);
      upper = c == '-';
    }
    return name.size();
  });
  if (!valid) key.assign(name);
  return key;
}

Header::Field* Header::find(std::string_view canonical) {
  for (Field& f : fields_) {
    if (f.name == canonical) return &f;
  }
  return nullptr;
}

const Header::Field* Header::find(std::string_view canonical) const {
  for (const Field& f : fields_) {
    if (f.name == canonical) return &f;
  }
  return nullptr;
}

std::string_view Header::Get(std::string_view name) const {
  const ValueList* values = Values(name);
  if (values == nullptr || values->empty()) return {};
  return values->front();
}

const Header::ValueList* Header::Values(std::string_view name) const {
  if (fields_.empty()) return nullptr;
  const Field* f = isCanonical(name) ? find(name) : find(CanonicalKey(name));
  return f == nullptr ? nullptr : &f->values;
}

void Header::Set(std::string_view name, std::string value) {
  std::string key = canonicalName(name);
  if (Field* f = find(key)) {
    f->values.clear();
    f->values.push_back(std::move(value));
    return;
  }
  append(std::move(key), std::move(value));
}

void Header::Add(std::string_view name, std::string value) {
  std::string key = canonicalName(name);
  if (Field* f = find(key)) {
    f->values.push_back(std::move(value));
    return;
  }
  append(std::move(key), std::move(value));
}

void Header::append(std::string key, std::string value) {
  Field& field = fields_.emplace_back();
  field.name = std::move(key);
  field.values.push_back(std::move(value));
}

void Header::Del(std::string_view name) {
  std::string key = canonicalName(name);
  fields_.erase(
      std::remove_if(fields_.begin(), fields_.end(), [&](const Field& f) { return f.name == key; }),
      fields_.end());
}

}  // namespace platform::http
