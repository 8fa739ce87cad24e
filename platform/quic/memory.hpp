// ngtcp2's memory: each connection reuses the blocks it freed, and an ended connection's blocks
// go to an endpoint-wide cache for the next one, so a handshake does not pay the general
// allocator for each of ngtcp2's objects (among them several large ones per connection).
#pragma once

#include <ngtcp2/ngtcp2.h>

#include <array>
#include <cstddef>
#include <mutex>

namespace platform::quic::detail {

// Blocks come in sizes of 64 B << class (header included), up to 64 KiB; larger requests go
// straight to the general allocator.
inline constexpr std::size_t kBlockClasses = 11;
// A free block holds the link to the next one of its class, so that keeping it costs nothing.
struct FreeBlock {
  FreeBlock* next;
};
using BlockLists = std::array<FreeBlock*, kBlockClasses>;

// Blocks of ended connections, shared by the endpoint's threads. Holds at most kBlockCacheBytes;
// its lock is taken last.
class BlockCache {
 public:
  static constexpr std::size_t kBlockCacheBytes = 4u << 20;
  BlockCache() = default;
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;
  ~BlockCache();
  // A block of class `k`, or nullptr when none is kept.
  void* take(std::size_t k);
  // Keeps the blocks of `lists` while there is room, frees the rest; empties `lists`.
  void give(BlockLists& lists);

 private:
  std::mutex mutex_;
  BlockLists free_{};
  std::size_t bytes_ = 0;
};

// One connection's allocator for ngtcp2. Guarded by the connection's lock, like the ngtcp2
// connection that uses it; keeps at most kKeptBytes of freed blocks for reuse.
class ConnMemory {
 public:
  static constexpr std::size_t kKeptBytes = 256u << 10;
  explicit ConnMemory(BlockCache& cache);
  ConnMemory(const ConnMemory&) = delete;
  ConnMemory& operator=(const ConnMemory&) = delete;
  ~ConnMemory();
  // What ngtcp2_conn_*_new takes; valid as long as this object.
  const ngtcp2_mem* mem() const { return &mem_; }
  // Hands the kept blocks to the endpoint's cache; call once the ngtcp2 connection is deleted.
  void release();

  void* allocate(std::size_t size);
  void deallocate(void* p);
  void* reallocate(void* p, std::size_t size);

 private:
  BlockCache* cache_;
  ngtcp2_mem mem_;
  BlockLists kept_{};
  std::size_t kept_bytes_ = 0;
};

}  // namespace platform::quic::detail
