#include "platform/http/header.h"

#include <algorithm>

namespace platform::http {
namespace {

// RFC 9110 token characters.
bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

char toUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char toLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `name` is already in canonical form (or may not be canonicalised at all), so the
// common lookups with literal names allocate nothing.
bool isCanonical(std::string_view name) {
  bool upper = true;
  for (char c : name) {
    if (!isTokenChar(c)) return true;
    if (upper ? c != toUpper(c) : c != toLower(c)) return false;
    upper = c == '-';
  }
  return true;
}

}  // namespace

std::string CanonicalKey(std::string_view name) {
  if (!std::all_of(name.begin(), name.end(), isTokenChar)) return std::string(name);
  std::string key(name);
  bool upper = true;
  for (char& c : key) {
    c = upper ? toUpper(c) : toLower(c);
    upper = c == '-';
  }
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
  const std::vector<std::string>* values = Values(name);
  if (values == nullptr || values->empty()) return {};
  return values->front();
}

const std::vector<std::string>* Header::Values(std::string_view name) const {
  const Field* f = isCanonical(name) ? find(name) : find(CanonicalKey(name));
  return f == nullptr ? nullptr : &f->values;
}

void Header::Set(std::string_view name, std::string value) {
  std::string key = CanonicalKey(name);
  if (Field* f = find(key)) {
    f->values.clear();
    f->values.push_back(std::move(value));
    return;
  }
  fields_.push_back(Field{std::move(key), {}});
  fields_.back().values.push_back(std::move(value));
}

void Header::Add(std::string_view name, std::string value) {
  std::string key = CanonicalKey(name);
  if (Field* f = find(key)) {
    f->values.push_back(std::move(value));
    return;
  }
  fields_.push_back(Field{std::move(key), {}});
  fields_.back().values.push_back(std::move(value));
}

void Header::Del(std::string_view name) {
  std::string key = CanonicalKey(name);
  std::erase_if(fields_, [&](const Field& f) { return f.name == key; });
}

}  // namespace platform::http
