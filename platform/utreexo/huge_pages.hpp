// Memory for the forest's large arrays, in 2 MiB pages where the system allows them.
//
// A forest of millions of nodes is read at random and filled afresh when it is read from its
// record: in 4 KiB pages nearly every node read misses the address translation cache, and fresh
// memory takes one page fault per 4 KiB. An allocation of at least one huge page therefore gets
// a mapping of its own, aligned to 2 MiB, that the kernel is asked to back with huge pages
// (madvise MADV_HUGEPAGE). The request is a hint: where transparent huge pages are off the
// memory comes in ordinary pages. Smaller allocations come from the ordinary heap.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace platform::utreexo {

inline constexpr size_t kHugePage = size_t{2} << 20;

// `bytes` (at least kHugePage) of zeroed memory aligned to kHugePage, not yet touched. Throws
// std::bad_alloc when the system has no room.
void* map_huge(size_t bytes);
// Gives back what map_huge(bytes) returned, with the same `bytes`.
void unmap_huge(void* memory, size_t bytes) noexcept;

// A stateless allocator: arrays of at least kHugePage bytes from map_huge, the others from the
// heap. All instances are interchangeable.
template <class T>
struct HugePageAllocator {
  using value_type = T;

  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    if (n * sizeof(T) < kHugePage) return std::allocator<T>().allocate(n);
    return static_cast<T*>(map_huge(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept {
    if (n * sizeof(T) < kHugePage)
      std::allocator<T>().deallocate(p, n);
    else
      unmap_huge(p, n * sizeof(T));
  }

  template <class U>
  bool operator==(const HugePageAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using HugeVector = std::vector<T, HugePageAllocator<T>>;

}  // namespace platform::utreexo
