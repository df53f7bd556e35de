// Writes the seed corpus into a directory, one file per seed.
#include <cstdio>
#include <string>

#include "seeds.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus DIRECTORY\n");
    return 2;
  }
  for (const auto& [name, input] : romsift::fuzz::seed_inputs()) {
    const std::string path = std::string(argv[1]) + "/" + name;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return 1;
    const bool ok = std::fwrite(input.data(), 1, input.size(), out) == input.size();
    if (std::fclose(out) != 0 || !ok) return 1;
  }
  return 0;
}
