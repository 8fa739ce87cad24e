// Internal to platform/blake3: choice of the instruction-set path at run time.
//
// Hashing asks active() for its kernels; the first call picks the fastest path the CPU supports.
// Tests and benchmarks may force another supported path to check or measure it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/blake3/kernels.hpp"

namespace platform::blake3::dispatch {

enum class Path : uint8_t { portable, sse41, avx2 };

// The kernels of one path.
struct Kernels {
  Path path;
  size_t degree;  // inputs hash_many handles at once at full speed
  detail::HashManyFn hash_many;
};

// Display name of a path ("portable", "sse41", "avx2").
const char* name(Path path);

// Whether this build has the path and the CPU (and OS) can run it.
bool supported(Path path);

// The fastest supported path.
Path best();

// The kernels of a supported path; asking for an unsupported one is a broken invariant
// (`platform::fatal`): callers check `supported` first.
const Kernels& kernels(Path path);

// The kernels all hashing uses: best() unless forced.
const Kernels& active();

// Makes every later hash use `path` (tests and benchmarks; must not race with hashing on other
// threads). `path` must be supported, as for `kernels`.
void force(Path path);

}  // namespace platform::blake3::dispatch
