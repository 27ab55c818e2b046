// Decodes the create forms of forms.h and encodes strings of the same four kinds, a
// number of rounds (the first argument, 3 by default), for counting instructions, which stay
// steady where times do not:
//   valgrind --tool=callgrind json_rounds 3
//   valgrind --tool=callgrind json_rounds 1
// Half the difference of the two totals is the cost of one round.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/json/forms.h"
#include "platform/json/encode.h"

namespace {

// The bytes decoded from `body`.
size_t Decode(const std::string& body) {
  std::string username;
  std::string password;
  if (std::string error = jsonbench::DecodeForm(body, username, password); !error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  return username.size() + password.size();
}

// The bytes written for the prefixes of `unit`, each followed by a text with escapes.
size_t Encode(std::string_view unit) {
  size_t total = 0;
  std::string out;
  for (size_t i = 0; i < 2000; ++i) {
    out.clear();
    platform::json::AppendString(out, unit.substr(0, i % unit.size()));
    platform::json::AppendString(out, "\x01\xff\xC3\xA9 short");
    total += out.size();
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  long rounds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 3;
  size_t total = 0;
  for (long r = 0; r < rounds; ++r) {
    for (int kind = 0; kind < 4; ++kind) {
      total += Decode(jsonbench::Form(kind)) + Encode(jsonbench::kUnits[kind]);
    }
  }
  std::printf("%zu\n", total);
}
