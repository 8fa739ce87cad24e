#include "platform/utreexo/huge_pages.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace platform::utreexo {
namespace {

// Arrays below, at and beyond one huge page: the large ones start on a huge-page boundary, every
// element is usable, and growth and moves between arrays keep the content.
TEST(UtreexoHugePages, ArraysOfEverySizeHoldTheirContent) {
  constexpr size_t kPer = kHugePage / sizeof(uint64_t);
  for (size_t n : {size_t{1}, kPer - 1, kPer, 3 * kPer + 7}) {
    HugeVector<uint64_t> v(n);
    if (n * sizeof(uint64_t) >= kHugePage) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(v.data()) % kHugePage, 0u) << n;
    }
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(v[i], 0u);
      v[i] = i * 0x9e3779b97f4a7c15ULL;
    }
    v.resize(2 * n + 1, 7);  // moves the array, across the heap/huge-page line for the small ones
    HugeVector<uint64_t> other;
    other.swap(v);
    HugeVector<uint64_t> copy = other;
    ASSERT_EQ(copy.size(), 2 * n + 1);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(copy[i], i * 0x9e3779b97f4a7c15ULL) << n;
    EXPECT_EQ(copy.back(), 7u);
  }
}

TEST(UtreexoHugePages, ImpossibleSizesThrow) {
  HugePageAllocator<uint64_t> alloc;
  EXPECT_THROW((void)alloc.allocate(SIZE_MAX / 4), std::bad_array_new_length);
  EXPECT_THROW((void)map_huge(SIZE_MAX - kHugePage), std::bad_alloc);
}

}  // namespace
}  // namespace platform::utreexo
