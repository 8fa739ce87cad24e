// Writes the seed corpus of every fuzz target, from the project's own encoders, into
// <dir>/<target>/seed-<n>: `quorvel_fuzz_seeds fuzz/corpus`.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fuzz/target.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  for (const quorvel_fuzz::Target& t : quorvel_fuzz::targets()) {
    const std::filesystem::path dir = root / std::string(t.name);
    std::filesystem::create_directories(dir);
    size_t n = 0;
    for (const platform::codec::Bytes& seed : t.seeds()) {
      std::ofstream out(dir / ("seed-" + std::to_string(n++)), std::ios::binary);
      out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
      if (!out) {
        std::fprintf(stderr, "cannot write %s\n", dir.c_str());
        return 1;
      }
    }
  }
  return 0;
}
