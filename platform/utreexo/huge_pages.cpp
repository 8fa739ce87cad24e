#include "platform/utreexo/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace platform::utreexo {
namespace {

size_t round_up(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

}  // namespace

void* map_huge(size_t bytes) {
  const size_t length = round_up(bytes);
  if (length < bytes || length > SIZE_MAX - kHugePage) throw std::bad_alloc();
  // One huge page more than needed, so that an aligned start lies within; the ends beyond it go
  // back at once.
  void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t tail = start + length + kHugePage - (aligned + length);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + length), tail);
  // Only a hint: without transparent huge pages the mapping stays in ordinary pages.
  madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void unmap_huge(void* memory, size_t bytes) noexcept { munmap(memory, round_up(bytes)); }

}  // namespace platform::utreexo
