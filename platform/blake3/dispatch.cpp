/*
 * Ties each instruction-set path to its hash_many kernel and lane count, and keeps one
 * process-wide pointer to the entry in use. The pointer starts null and is filled by the first
 * lookup or by a forced choice. Both go through the same support check before an entry is handed
 * out.
 */
#include "platform/blake3/dispatch.hpp"

#include <atomic>

#include "platform/error/error.hpp"

namespace platform::blake3::dispatch {
namespace {

constexpr Kernels kPortable{Path::portable, 1, detail::portable::hash_many};
#if defined(__x86_64__)
constexpr Kernels kSse41{Path::sse41, 4, detail::sse41::hash_many};
constexpr Kernels kAvx2{Path::avx2, 8, detail::avx2::hash_many};
#endif

// Null until a path is chosen. Relaxed order is enough because the pointer refers only to
// constant-initialized tables, so no other data has to become visible along with it.
std::atomic<const Kernels*> g_active{nullptr};

}  // namespace

const char* name(Path path) {
  switch (path) {
    case Path::portable:
      return "portable";
    case Path::sse41:
      return "sse41";
    case Path::avx2:
      return "avx2";
  }
  return "unknown";
}

bool supported(Path path) {
  switch (path) {
    case Path::portable:
      return true;
#if defined(__x86_64__)
    // The CPU-feature check also requires the OS to save the wide registers.
    case Path::sse41:
      // Fills the feature data that the next line reads, so the check also works in code that runs
      // before static constructors.
      __builtin_cpu_init();
      return __builtin_cpu_supports("sse4.1");
    case Path::avx2:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("sse4.1");
#else
    case Path::sse41:
    case Path::avx2:
      return false;
#endif
  }
  return false;
}

Path best() {
  if (supported(Path::avx2)) return Path::avx2;
  if (supported(Path::sse41)) return Path::sse41;
  return Path::portable;
}

const Kernels& kernels(Path path) {
  // Must come before the switch: its default label would otherwise answer an unavailable path with
  // the portable kernels.
  if (!supported(path)) platform::fatal("blake3 path not supported on this CPU");
  switch (path) {
#if defined(__x86_64__)
    case Path::avx2:
      return kAvx2;
    case Path::sse41:
      return kSse41;
#endif
    default:
      return kPortable;
  }
}

const Kernels& active() {
  const Kernels* k = g_active.load(std::memory_order_relaxed);
  if (k == nullptr) {
    // Racing first calls all store the same choice.
    k = &kernels(best());
    g_active.store(k, std::memory_order_relaxed);
  }
  return *k;
}

void force(Path path) { g_active.store(&kernels(path), std::memory_order_relaxed); }

}  // namespace platform::blake3::dispatch
