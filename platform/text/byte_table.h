#pragma once

#include <array>
#include <string_view>

// One value for each of the 256 byte values, for the scans that look up every byte they read:
// the character classes of a grammar, made at compile time beside that grammar's code.
namespace platform::text {

// Every entry starts as T{}. With or-s its value into the entries of the bytes it names, so a
// table of class bits gives a byte every class named for it; a table of plain values (one class
// a byte, T{} the commonest) names each byte once. T is an integer, an enumeration or bool.
template <class T>
class ByteTable {
 public:
  constexpr ByteTable() = default;

  // This table with `value` added to the bytes `first` to `last`, both included.
  constexpr ByteTable With(unsigned char first, unsigned char last, T value) const {
    ByteTable table = *this;
    for (unsigned b = first; b <= last; ++b) table.add(b, value);
    return table;
  }

  // This table with `value` added to each byte of `bytes`.
  constexpr ByteTable With(std::string_view bytes, T value) const {
    ByteTable table = *this;
    for (char c : bytes) table.add(static_cast<unsigned char>(c), value);
    return table;
  }

  constexpr T operator[](unsigned char b) const { return values_[b]; }
  constexpr T operator[](char c) const { return values_[static_cast<unsigned char>(c)]; }

 private:
  constexpr void add(unsigned b, T value) { values_[b] = static_cast<T>(values_[b] | value); }

  std::array<T, 256> values_{};
};

}  // namespace platform::text
