#include "platform/text/swar.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

namespace platform::text::swar {
namespace {

// The index of the first byte of `word` for which `named` holds, or 8 when none does.
template <class Named>
size_t firstNamed(uint64_t word, Named named) {
  for (size_t i = 0; i < 8; ++i) {
    if (named(static_cast<unsigned char>(word >> (8 * i)))) return i;
  }
  return 8;
}

size_t firstMarked(uint64_t marks) { return marks == 0 ? 8 : FirstMarked(marks); }

// Words of bytes at and around the bounds the scans use, where a borrow or a carry between
// bytes would show, and of any other byte.
std::vector<uint64_t> testWords() {
  constexpr unsigned char kEdges[] = {0x00, 0x01, 0x1f, 0x20, 0x21, '"',  '\\', 'a',
                                      0x7e, 0x7f, 0x80, 0x81, 0xdf, 0xfe, 0xff};
  std::mt19937_64 random(31);
  std::vector<uint64_t> words;
  for (int n = 0; n < 100000; ++n) {
    uint64_t word = 0;
    for (int i = 0; i < 8; ++i) {
      uint64_t byte = random() % 2 == 0 ? kEdges[random() % std::size(kEdges)] : random() % 256;
      word |= byte << (8 * i);
    }
    words.push_back(word);
  }
  return words;
}

TEST(SwarTest, TheFirstByteMarkedIsTheFirstNamed) {
  struct Case {
    const char* name;
    uint64_t (*marks)(uint64_t);
    bool (*named)(unsigned char);
  };
  // The ASCII forms are checked as the scans use them, or-ed with the bytes from 0x80 on.
  const Case cases[] = {
      {"below 0x01", [](uint64_t w) { return BytesBelow(w, 0x01); },
       [](unsigned char b) { return b < 0x01; }},
      {"below 0x20", [](uint64_t w) { return BytesBelow(w, 0x20); },
       [](unsigned char b) { return b < 0x20; }},
      {"below 0x80", [](uint64_t w) { return BytesBelow(w, 0x80); },
       [](unsigned char b) { return b < 0x80; }},
      {"from 0x7f", [](uint64_t w) { return BytesFrom(w, 0x7f); },
       [](unsigned char b) { return b >= 0x7f; }},
      {"from 0x80", [](uint64_t w) { return BytesFrom(w, 0x80); },
       [](unsigned char b) { return b >= 0x80; }},
      {"equal to 0x7f", [](uint64_t w) { return BytesEqual(w, 0x7f); },
       [](unsigned char b) { return b == 0x7f; }},
      {"equal to a quote", [](uint64_t w) { return BytesEqual(w, '"'); },
       [](unsigned char b) { return b == '"'; }},
      {"ASCII below 0x20", [](uint64_t w) { return AsciiBytesBelow(w, 0x20) | BytesFrom(w, 0x80); },
       [](unsigned char b) { return b < 0x20 || b >= 0x80; }},
      {"ASCII equal to a backslash",
       [](uint64_t w) { return AsciiBytesEqual(w, '\\') | BytesFrom(w, 0x80); },
       [](unsigned char b) { return b == '\\' || b >= 0x80; }},
  };
  const std::vector<uint64_t> words = testWords();
  for (const Case& c : cases) {
    for (uint64_t word : words) {
      ASSERT_EQ(firstMarked(c.marks(word)), firstNamed(word, c.named))
          << c.name << ", word 0x" << std::hex << word;
    }
  }
}

}  // namespace
}  // namespace platform::text::swar
