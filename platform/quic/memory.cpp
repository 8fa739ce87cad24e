// Size-classed blocks for ngtcp2, kept per connection and then per endpoint.
#include "platform/quic/memory.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace platform::quic::detail {

namespace {

// Serves ngtcp2's memory callbacks from power-of-two blocks behind a 16-byte header. An allocation
// tries the connection's own list for the class, then the shared cache, then std::malloc; a free
// puts the block back on the connection's list up to a byte limit. release() moves those lists
// into the cache, whose mutex guards them from then on. In use, a block starts with its class;
// when free, the same bytes hold the list link, so each must be read before the other is written.
constexpr std::size_t kSmallestBlock = 64;
constexpr std::uint32_t kLargeBlock = 0xffffffff;

// In front of every block: its class, or kLargeBlock and the size asked for. Sixteen bytes keep
// the caller's part aligned as malloc's is.
struct alignas(16) BlockHeader {
  std::uint32_t cls;
  std::size_t size;
};
static_assert(sizeof(BlockHeader) == 16);

constexpr std::size_t block_bytes(std::size_t k) { return kSmallestBlock << k; }

// The smallest class whose blocks hold `size` bytes after the header, or kBlockClasses.
std::size_t class_of(std::size_t size) {
  const std::size_t need = size + sizeof(BlockHeader);
  // 5000 bytes need 5016 with the header: 4096 is too small, so the class is 7 (64 << 7 = 8192).
  std::size_t k = 0;
  while (k < kBlockClasses && block_bytes(k) < need) ++k;
  return k;
}

BlockHeader* header_of(void* p) { return static_cast<BlockHeader*>(p) - 1; }

// The part of a block past its header holds this many bytes.
std::size_t block_capacity(const BlockHeader& h) {
  // Class 0 gives 64 - 16 = 48 bytes, however few were asked for.
  return h.cls == kLargeBlock ? h.size : block_bytes(h.cls) - sizeof(BlockHeader);
}

void* ngtcp2_malloc_cb(std::size_t size, void* user_data) {
  return static_cast<ConnMemory*>(user_data)->allocate(size);
}

void ngtcp2_free_cb(void* p, void* user_data) { static_cast<ConnMemory*>(user_data)->deallocate(p); }

void* ngtcp2_calloc_cb(std::size_t n, std::size_t size, void* user_data) {
  if (size != 0 && n > SIZE_MAX / size) return nullptr;
  void* p = static_cast<ConnMemory*>(user_data)->allocate(n * size);
  // A reused block still holds its last user's bytes.
  if (p) std::memset(p, 0, n * size);
  return p;
}

void* ngtcp2_realloc_cb(void* p, std::size_t size, void* user_data) {
  return static_cast<ConnMemory*>(user_data)->reallocate(p, size);
}

// Frees every block of `lists` and empties them.
void free_all(BlockLists& lists) {
  for (auto& head : lists) {
    while (FreeBlock* b = head) {
      // The link lies inside the block, so it is read before the free.
      head = b->next;
      std::free(b);
    }
  }
}

}  // namespace

BlockCache::~BlockCache() { free_all(free_); }

void* BlockCache::take(std::size_t k) {
  std::lock_guard lock(mutex_);
  FreeBlock* b = free_[k];
  if (!b) return nullptr;
  free_[k] = b->next;
  bytes_ -= block_bytes(k);
  return b;
}

void BlockCache::give(BlockLists& lists) {
  {
    std::lock_guard lock(mutex_);
    for (std::size_t k = 0; k < kBlockClasses; ++k) {
      // What does not fit stays in `lists` and is freed after the lock is dropped.
      while (lists[k] && bytes_ + block_bytes(k) <= kBlockCacheBytes) {
        FreeBlock* b = lists[k];
        lists[k] = b->next;
        b->next = free_[k];
        free_[k] = b;
        bytes_ += block_bytes(k);
      }
    }
  }
  free_all(lists);
}

// mem_ carries `this` as user data, so the object must keep its address while ngtcp2 uses it.
ConnMemory::ConnMemory(BlockCache& cache)
    : cache_(&cache), mem_{this, ngtcp2_malloc_cb, ngtcp2_free_cb, ngtcp2_calloc_cb, ngtcp2_realloc_cb} {}

ConnMemory::~ConnMemory() { free_all(kept_); }

void ConnMemory::release() {
  cache_->give(kept_);
  kept_bytes_ = 0;
}

void* ConnMemory::allocate(std::size_t size) {
  const std::size_t k = class_of(size);
  void* block = nullptr;
  if (k == kBlockClasses) {
    if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    block = std::malloc(size + sizeof(BlockHeader));
    if (!block) return nullptr;
    return new (block) BlockHeader{kLargeBlock, size} + 1;
  }
  if (FreeBlock* b = kept_[k]) {
    kept_[k] = b->next;
    block = b;
    kept_bytes_ -= block_bytes(k);
  } else if (!(block = cache_->take(k))) {
    // The full class size, so that any later request of this class can reuse the block.
    block = std::malloc(block_bytes(k));
    if (!block) return nullptr;
  }
  return new (block) BlockHeader{static_cast<std::uint32_t>(k), 0} + 1;
}

void ConnMemory::deallocate(void* p) {
  if (!p) return;
  BlockHeader* h = header_of(p);
  // Four 64 KiB blocks fill the 256 KiB limit exactly; a fifth is freed.
  if (h->cls == kLargeBlock || kept_bytes_ + block_bytes(h->cls) > kKeptBytes) {
    std::free(h);
    return;
  }
  const std::uint32_t k = h->cls;
  kept_[k] = new (h) FreeBlock{kept_[k]};
  kept_bytes_ += block_bytes(k);
}

void* ConnMemory::reallocate(void* p, std::size_t size) {
  if (!p) return allocate(size);
  const std::size_t old = block_capacity(*header_of(p));
  if (header_of(p)->cls != kLargeBlock && size <= old) return p;
  void* q = allocate(size);
  if (!q) return nullptr;
  // Growing 40 bytes to 3000 copies 48, the old block's capacity.
  std::memcpy(q, p, std::min(old, size));
  deallocate(p);
  return q;
}

}  // namespace platform::quic::detail
