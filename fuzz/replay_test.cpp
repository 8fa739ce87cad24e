// Replays every committed corpus input and reproducer through its fuzz target, so a decoder
// that regresses fails the ordinary test build without a fuzzing run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/target.hpp"

namespace quorvel_fuzz {
namespace {

namespace fs = std::filesystem;

platform::codec::Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FuzzCorpus, EveryTargetKeepsItsPropertyOnItsCorpus) {
  const fs::path root = QUORVEL_FUZZ_DIR;
  for (const Target& t : targets()) {
    const fs::path corpus = root / "corpus" / std::string(t.name);
    ASSERT_TRUE(fs::is_directory(corpus)) << "no corpus for " << t.name;
    size_t inputs = 0;
    for (const fs::path& dir : {corpus, root / "reproducers" / std::string(t.name)}) {
      if (!fs::is_directory(dir)) continue;
      for (const fs::directory_entry& file : fs::directory_iterator(dir)) {
        ++inputs;
        try {
          t.run(read_file(file.path()));
        } catch (const std::exception& e) {
          ADD_FAILURE() << file.path() << ": " << e.what();
        }
      }
    }
    EXPECT_GT(inputs, 0u) << t.name;
  }
}

TEST(FuzzCorpus, SeedsAreAcceptedByTheirOwnTarget) {
  for (const Target& t : targets())
    for (const platform::codec::Bytes& seed : t.seeds()) EXPECT_NO_THROW(t.run(seed)) << t.name;
}

}  // namespace
}  // namespace quorvel_fuzz
