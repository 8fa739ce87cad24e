/*
 * Checks the hasher against vectors read from a JSON file and against itself, on each
 * instruction-set path the CPU supports. The fixture forces one path before a test and restores
 * the best one afterwards, because that choice is shared state which Hasher consults while it
 * absorbs input. The vectors are loaded once; make_hasher and expected then turn a mode into a
 * fresh hasher and its answer. The last test goes below the hasher and compares the kernels
 * directly, without forcing a path.
 */
#include "platform/blake3/blake3.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/blake3/dispatch.hpp"

namespace {

using platform::blake3::Digest;
using platform::blake3::Hasher;
namespace dispatch = platform::blake3::dispatch;
using dispatch::Path;
using Bytes = std::vector<uint8_t>;

// Two digits make one byte; an odd last digit would be dropped. std::stoi throws if a pair doesn't
// start with a number.
Bytes from_hex(const std::string& hex) {
  Bytes out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return out;
}

// The period 251 shares no factor with the block and chunk sizes, so neighbouring chunks differ:
// chunk 0 starts with byte 0 and chunk 1 with 1024 % 251 = 20. Swapped or repeated chunks
// therefore change the input.
Bytes pattern(size_t len) {
  Bytes out(len);
  for (size_t i = 0; i < len; ++i) out[i] = static_cast<uint8_t>(i % 251);
  return out;
}

Bytes prefix(const Digest& d) { return Bytes(d.begin(), d.end()); }

struct Vectors {
  Bytes key;
  std::string context;
  struct Case {
    size_t input_len;
    Bytes hash, keyed_hash, derive_key;
  };
  std::vector<Case> cases;
};

// The published vectors; a missing or unreadable file fails every test that uses them.
const Vectors& vectors() {
  // Initialised on first use. If the lambda throws, the static stays uninitialised and the next
  // caller tries again, so each test reports the failure itself.
  static const Vectors v = [] {
    const std::string path = QUORVEL_TESTDATA_DIR "/blake3-test-vectors.json";
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    const auto json = nlohmann::json::parse(in);
    Vectors v;
    const auto key = json.at("key").get<std::string>();
    // The key is stored as plain text and its characters are the key bytes, unlike the outputs,
    // which are hex.
    v.key.assign(key.begin(), key.end());
    v.context = json.at("context_string").get<std::string>();
    for (const auto& c : json.at("cases")) {
      v.cases.push_back({c.at("input_len").get<size_t>(), from_hex(c.at("hash").get<std::string>()),
                         from_hex(c.at("keyed_hash").get<std::string>()),
                         from_hex(c.at("derive_key").get<std::string>())});
    }
    // make_hasher builds a fixed 32-byte span from the bare pointer, so a shorter key would be
    // read past its end.
    if (v.key.size() != 32 || v.cases.empty()) throw std::runtime_error("malformed " + path);
    return v;
  }();
  return v;
}

enum class Mode { hash, keyed, derive };

Hasher make_hasher(Mode mode) {
  switch (mode) {
    case Mode::keyed:
      return Hasher::keyed(std::span<const uint8_t, 32>(vectors().key.data(), 32));
    case Mode::derive:
      return Hasher::derive_key(vectors().context);
    case Mode::hash:
      break;
  }
  return Hasher();
}

// The result refers into `c`, which must outlive it.
const Bytes& expected(const Vectors::Case& c, Mode mode) {
  switch (mode) {
    case Mode::keyed:
      return c.keyed_hash;
    case Mode::derive:
      return c.derive_key;
    case Mode::hash:
      break;
  }
  return c.hash;
}

const char* mode_name(Mode mode) {
  switch (mode) {
    case Mode::keyed:
      return "keyed_hash";
    case Mode::derive:
      return "derive_key";
    case Mode::hash:
      break;
  }
  return "hash";
}

// Feeds `input` in pieces of sizes that straddle block and chunk boundaries in varying phase.
void update_in_pieces(Hasher& h, std::span<const uint8_t> input) {
  // One pass through the sizes adds up to 3265 = 51 * 64 + 1 bytes, so each further pass starts
  // one byte later within a block.
  static constexpr size_t kSizes[] = {1, 63, 64, 65, 1023, 1024, 1025};
  size_t at = 0;
  for (size_t i = 0; at < input.size(); ++i) {
    const size_t n = std::min(kSizes[i % std::size(kSizes)], input.size() - at);
    h.update(input.subspan(at, n));
    at += n;
  }
}

// Every test runs on each instruction-set path the machine has.
class Blake3 : public ::testing::TestWithParam<Path> {
 protected:
  // GTEST_SKIP returns from SetUp, so an unsupported path is never forced.
  void SetUp() override {
    if (!dispatch::supported(GetParam()))
      GTEST_SKIP() << "CPU lacks " << dispatch::name(GetParam());
    dispatch::force(GetParam());
  }
  void TearDown() override { dispatch::force(dispatch::best()); }
};

TEST_P(Blake3, PublishedVectorsInAllModes) {
  const Vectors& v = vectors();
  for (const auto& c : v.cases) {
    const Bytes input = pattern(c.input_len);
    for (Mode mode : {Mode::hash, Mode::keyed, Mode::derive}) {
      SCOPED_TRACE(std::string(mode_name(mode)) + " of " + std::to_string(c.input_len) + " bytes");
      const Bytes& want = expected(c, mode);
      // The default digest is the first 32 bytes of the extended output, so one vector serves both
      // checks.
      const Bytes want32(want.begin(), want.begin() + 32);

      Hasher whole = make_hasher(mode);
      whole.update(input);
      Bytes xof(want.size());
      whole.finalize_xof(xof);
      EXPECT_EQ(xof, want);
      EXPECT_EQ(prefix(whole.finalize()), want32);

      Hasher pieces = make_hasher(mode);
      update_in_pieces(pieces, input);
      pieces.finalize_xof(xof);
      EXPECT_EQ(xof, want);

      // These offsets fall just around the first 64-byte output block and inside the second: 100
      // is block 1, offset 36. The expected output must be at least 100 bytes long, or the
      // subtraction below wraps.
      for (uint64_t seek : {1, 63, 64, 65, 100}) {
        Bytes tail(want.size() - seek);
        whole.finalize_xof(tail, seek);
        EXPECT_EQ(tail, Bytes(want.begin() + static_cast<ptrdiff_t>(seek), want.end()))
            << "seek " << seek;
      }

      // The one-shot functions need their own check: up to one chunk, hash and keyed_hash bypass
      // Hasher altogether.
      switch (mode) {
        case Mode::hash:
          EXPECT_EQ(prefix(platform::blake3::hash(input)), want32);
          break;
        case Mode::keyed:
          EXPECT_EQ(prefix(platform::blake3::keyed_hash(
                        std::span<const uint8_t, 32>(v.key.data(), 32), input)),
                    want32);
          break;
        case Mode::derive: {
          Bytes derived(want.size());
          platform::blake3::derive_key(v.context, input, derived);
          EXPECT_EQ(derived, want);
          break;
        }
      }
    }
  }
}

// A split anywhere, including right after partial chunks and on subtree boundaries, must not
// change the tree.
TEST_P(Blake3, EveryTwoWaySplitGivesTheSameHash) {
  // Five whole chunks and one byte: given in one call, this is taken as a subtree of four chunks,
  // a single chunk and a partial one. Splits at 0 and at the full size also cover empty updates.
  const Bytes input = pattern(5 * 1024 + 1);
  const std::span<const uint8_t> all(input);
  const Digest want = platform::blake3::hash(input);
  for (size_t split = 0; split <= input.size(); ++split) {
    Hasher h;
    h.update(all.first(split)).update(all.subspan(split));
    ASSERT_EQ(h.finalize(), want) << "split at " << split;
  }
}

TEST_P(Blake3, FinalizeLeavesTheStateForMoreInput) {
  // The first 1500 bytes end 476 bytes into the second chunk, so hashing resumes with both a
  // stacked chaining value and a partly filled chunk.
  const Bytes input = pattern(4500);
  const std::span<const uint8_t> all(input);
  Hasher h;
  h.update(all.first(1500));
  const Digest first = h.finalize();
  EXPECT_EQ(h.finalize(), first);
  EXPECT_EQ(first, platform::blake3::hash(all.first(1500)));
  h.update(all.subspan(1500));
  EXPECT_EQ(h.finalize(), platform::blake3::hash(input));
}

TEST_P(Blake3, ResetKeepsModeAndKey) {
  const Vectors::Case& c = vectors().cases.at(4);  // several chunks
  const Bytes input = pattern(c.input_len);
  for (Mode mode : {Mode::hash, Mode::keyed, Mode::derive}) {
    SCOPED_TRACE(mode_name(mode));
    Hasher h = make_hasher(mode);
    // These 3000 bytes leave two chunks merged on the stack and 952 bytes in the third, so a reset
    // that missed the stack, the counter or the buffer would change the next hash.
    h.update(pattern(3000));
    h.reset();
    h.update(input);
    EXPECT_EQ(prefix(h.finalize()),
              Bytes(expected(c, mode).begin(), expected(c, mode).begin() + 32));
  }
}

// The generator's result becomes part of the test name, where gtest accepts only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Paths, Blake3, ::testing::Values(Path::portable, Path::sse41, Path::avx2),
                         [](const ::testing::TestParamInfo<Path>& info) {
                           return dispatch::name(info.param);
                         });

// The wide kernels keep a 64-bit counter per lane as two 32-bit halves: lanes whose counter
// crosses 2^32 must carry into the high half, which no input of testable size reaches.
TEST(Blake3Kernels, WideKernelsMatchPortableAcrossTheCounterCarry) {
  using namespace platform::blake3::detail;
  const Bytes data = pattern(9 * kChunkLen);  // one full 8-wide batch and a remainder
  const uint8_t* inputs[9];
  for (size_t i = 0; i < 9; ++i) inputs[i] = data.data() + i * kChunkLen;
  // Inputs 0 to 4 stay below 2^32 and input 5 lands exactly on it, so the carry falls inside the
  // eight-wide batch. The ninth input gets 2^32 + 3.
  const uint64_t counter = (uint64_t{1} << 32) - 5;
  const auto& portable = dispatch::kernels(Path::portable);
  for (Path path : {Path::sse41, Path::avx2}) {
    if (!dispatch::supported(path)) continue;
    SCOPED_TRACE(dispatch::name(path));
    const auto& wide = dispatch::kernels(path);
    Bytes want(9 * 32), got(9 * 32);
    // Key and flags need only be equal on both sides, since the portable result is the reference
    // here.
    portable.hash_many(inputs, 9, kBlocksPerChunk, kIv, counter, true, kKeyedHash, kChunkStart,
                       kChunkEnd, want.data());
    wide.hash_many(inputs, 9, kBlocksPerChunk, kIv, counter, true, kKeyedHash, kChunkStart,
                   kChunkEnd, got.data());
    EXPECT_EQ(got, want);
  }
}

}  // namespace
