#pragma once

#include <boost/container/small_vector.hpp>
#include <string>
#include <string_view>
#include <utility>

namespace platform::http {
namespace detail {
class RequestParser;
}

// The canonical form of a header field name: the first letter and every letter after a hyphen
// in upper case, all other letters in lower case ("content-type" -> "Content-Type"). A name
// holding a space or another character that a field name may not hold is returned unchanged.
std::string CanonicalKey(std::string_view name);

// A header map: canonical field names, each with its list of values, in the order the names were
// first added. Every operation canonicalises the name it is given. Not safe for concurrent
// change; owned by the request or response it belongs to.
class Header {
 public:
  // Most fields carry one value, which then takes no allocation of its own.
  using ValueList = boost::container::small_vector<std::string, 1>;
  struct Field {
    std::string name;
    ValueList values;
  };

  // The first value of `name`, or an empty text when it has none.
  std::string_view Get(std::string_view name) const;
  // All values of `name`, or null when the map has no such field.
  const ValueList* Values(std::string_view name) const;
  bool Has(std::string_view name) const { return Values(name) != nullptr; }
  // Replaces every value of `name` with `value`.
  void Set(std::string_view name, std::string value);
  // Appends `value` to the values of `name`.
  void Add(std::string_view name, std::string value);
  // Removes `name` and all its values.
  void Del(std::string_view name);
  void Clear() { fields_.clear(); }

  bool Empty() const { return fields_.empty(); }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

 private:
  // The request parser adds the fields it reads under names it has canonicalised already.
  friend class detail::RequestParser;

  Field* find(std::string_view canonical);
  const Field* find(std::string_view canonical) const;
  // Adds a new field `key`, not yet in the map, with `value`.
  void append(std::string key, std::string value);

  // A usual map holds a few fields: they take no allocation of the map's own.
  static constexpr size_t kUsualFields = 2;

  boost::container::small_vector<Field, kUsualFields> fields_;
};

}  // namespace platform::http
