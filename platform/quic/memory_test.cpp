// ngtcp2's memory: blocks reused within a connection and by the next connection, calloc zeroing a
// reused block, realloc keeping the contents across classes and beyond the largest.
#include "platform/quic/memory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform::quic::detail {
namespace {

void* mem_malloc(const ngtcp2_mem* m, std::size_t n) { return m->malloc(n, m->user_data); }
void* mem_calloc(const ngtcp2_mem* m, std::size_t n) { return m->calloc(1, n, m->user_data); }
void* mem_realloc(const ngtcp2_mem* m, void* p, std::size_t n) { return m->realloc(p, n, m->user_data); }
void mem_free(const ngtcp2_mem* m, void* p) { m->free(p, m->user_data); }

TEST(QuicMemory, BlocksComeBackWithinAConnectionAndToTheNextOne) {
  BlockCache cache;
  void* first = nullptr;
  {
    ConnMemory conn(cache);
    const ngtcp2_mem* m = conn.mem();
    first = mem_malloc(m, 5000);
    std::memset(first, 0xab, 5000);
    mem_free(m, first);
    // Another size of the same class gets the freed block back.
    void* again = mem_malloc(m, 4500);
    EXPECT_EQ(again, first);
    mem_free(m, again);
    conn.release();
  }
  ConnMemory next(cache);
  const ngtcp2_mem* m = next.mem();
  auto* p = static_cast<std::uint8_t*>(mem_calloc(m, 6000));
  ASSERT_EQ(static_cast<void*>(p), first);
  for (std::size_t i = 0; i < 6000; ++i) ASSERT_EQ(p[i], 0) << i;
  mem_free(m, p);
  // A size of another class does not get it.
  void* other = mem_malloc(m, 100);
  EXPECT_NE(other, first);
  mem_free(m, other);
}

TEST(QuicMemory, ReallocKeepsTheContents) {
  struct Case {
    std::size_t from;
    std::size_t to;
  };
  // Within a class, to a larger and a smaller one, into and out of the sizes above the largest
  // class, and between two such sizes.
  const Case cases[] = {{10, 40}, {40, 3000}, {3000, 20}, {1000, 200000}, {200000, 500}, {100000, 300000}};
  BlockCache cache;
  ConnMemory conn(cache);
  const ngtcp2_mem* m = conn.mem();
  for (const auto& c : cases) {
    auto* p = static_cast<std::uint8_t*>(mem_malloc(m, c.from));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t), 0u);
    for (std::size_t i = 0; i < c.from; ++i) p[i] = static_cast<std::uint8_t>(i * 13 + 1);
    auto* q = static_cast<std::uint8_t*>(mem_realloc(m, p, c.to));
    ASSERT_NE(q, nullptr);
    for (std::size_t i = 0; i < std::min(c.from, c.to); ++i) {
      ASSERT_EQ(q[i], static_cast<std::uint8_t>(i * 13 + 1)) << c.from << " -> " << c.to << " at " << i;
    }
    std::memset(q, 0, c.to);  // the whole new size is the caller's
    mem_free(m, q);
  }
}

}  // namespace
}  // namespace platform::quic::detail
