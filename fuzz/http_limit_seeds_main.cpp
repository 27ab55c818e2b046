// Writes the seeds of HttpLimitCases into the directory named on the command line (made if
// missing), one file per seed, replacing what is there under the same names.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fuzz/http_limit_seeds.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::filesystem::path directory = argv[1];
  std::filesystem::create_directories(directory);
  for (const auto& limit : fuzz::HttpLimitCases()) {
    for (const auto& [suffix, bytes] :
         {std::pair{"_within", &limit.within}, std::pair{"_past", &limit.past}}) {
      const auto path = directory / (limit.name + suffix);
      std::ofstream file(path, std::ios::binary | std::ios::trunc);
      file.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
      if (!file.flush()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
      }
    }
  }
  return 0;
}
