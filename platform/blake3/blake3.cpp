#include "platform/blake3/blake3.hpp"

#include <algorithm>
#include <bit>

#include "platform/blake3/dispatch.hpp"
#include "platform/blake3/kernels.hpp"

namespace platform::blake3 {

using namespace detail;

namespace {

inline uint32_t load32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline void store32(uint8_t* p, uint32_t w) {
  p[0] = static_cast<uint8_t>(w);
  p[1] = static_cast<uint8_t>(w >> 8);
  p[2] = static_cast<uint8_t>(w >> 16);
  p[3] = static_cast<uint8_t>(w >> 24);
}

void load_key(const uint8_t* bytes, uint32_t key[8]) {
  for (int i = 0; i < 8; ++i) key[i] = load32(bytes + 4 * i);
}

void store_cv(const uint32_t cv[8], uint8_t* out) {
  for (int i = 0; i < 8; ++i) store32(out + 4 * i, cv[i]);
}

// One input of at most one chunk is the whole tree: compress it straight from the caller's bytes,
// copying only a final partial block.
Digest hash_single_chunk(std::span<const uint8_t> input, const uint32_t key[8], uint8_t flags) {
  uint32_t cv[8];
  std::copy(key, key + 8, cv);
  const uint8_t* p = input.data();
  size_t n = input.size();
  uint8_t start = kChunkStart;
  for (; n > kBlockLen; p += kBlockLen, n -= kBlockLen) {
    portable::compress_in_place(cv, p, kBlockLen, 0, flags | start);
    start = 0;
  }
  uint8_t last[kBlockLen];
  const uint8_t* block = p;
  if (n < kBlockLen) {
    std::fill(last + n, last + kBlockLen, uint8_t{0});
    if (n > 0) std::memcpy(last, p, n);
    block = last;
  }
  portable::compress_in_place(cv, block, static_cast<uint8_t>(n), 0,
                              flags | start | kChunkEnd | kRoot);
  Digest out;
  store_cv(cv, out.data());
  return out;
}

// ---- Subtrees of whole chunks, hashed as wide as the kernels allow ----

constexpr size_t kMaxCvs = 2 * kMaxSimdDegree;  // never fewer than 2 (the portable path)

// Hashes `len` bytes of whole chunks (at most `degree` of them) into their chaining values.
size_t hash_chunks(const uint8_t* input, size_t len, const uint32_t key[8], uint64_t counter,
                   uint8_t flags, const dispatch::Kernels& k, uint8_t* out) {
  const uint8_t* ptrs[kMaxSimdDegree];
  const size_t n = len / kChunkLen;
  for (size_t i = 0; i < n; ++i) ptrs[i] = input + i * kChunkLen;
  k.hash_many(ptrs, n, kBlocksPerChunk, key, counter, true, flags, kChunkStart, kChunkEnd, out);
  return n;
}

// Hashes an even number of chaining values pairwise into their parents.
size_t hash_parents(const uint8_t* cvs, size_t num_cvs, const uint32_t key[8], uint8_t flags,
                    const dispatch::Kernels& k, uint8_t* out) {
  const uint8_t* ptrs[kMaxCvs / 2];
  const size_t n = num_cvs / 2;
  for (size_t i = 0; i < n; ++i) ptrs[i] = cvs + i * 2 * 32;
  k.hash_many(ptrs, n, 1, key, 0, false, flags | kParent, 0, 0, out);
  return n;
}

// Hashes a subtree of a power-of-two number of chunks down to at most max(degree, 2) chaining
// values, the roots of its equal-sized subtrees left to right. Never forms the subtree's own root,
// which may be the root of the whole input and so needs the root flag.
size_t hash_subtree_wide(const uint8_t* input, size_t len, const uint32_t key[8], uint64_t counter,
                         uint8_t flags, const dispatch::Kernels& k, uint8_t* out) {
  if (len <= k.degree * kChunkLen) return hash_chunks(input, len, key, counter, flags, k, out);
  const size_t half = len / 2;
  uint8_t cvs[kMaxCvs * 32];
  const size_t left = hash_subtree_wide(input, half, key, counter, flags, k, cvs);
  const size_t right = hash_subtree_wide(input + half, half, key, counter + half / kChunkLen, flags,
                                         k, cvs + left * 32);
  if (left == 1) {  // one chunk per call: the two are this subtree's children
    std::memcpy(out, cvs, 2 * 32);
    return 2;
  }
  return hash_parents(cvs, left + right, key, flags, k, out);
}

// Hashes a subtree of 2^n >= 2 chunks down to the two chaining values of its root's children.
void hash_subtree_children(const uint8_t* input, size_t len, const uint32_t key[8],
                           uint64_t counter, uint8_t flags, const dispatch::Kernels& k,
                           uint8_t out[64]) {
  uint8_t cvs[kMaxCvs * 32];
  size_t n = hash_subtree_wide(input, len, key, counter, flags, k, cvs);
  while (n > 2) {
    uint8_t parents[kMaxCvs / 2 * 32];
    n = hash_parents(cvs, n, key, flags, k, parents);
    std::memcpy(cvs, parents, n * 32);
  }
  std::memcpy(out, cvs, 64);
}

}  // namespace

// A compression not yet done: yields a chaining value, or the root output.
struct Hasher::Output {
  uint32_t cv[8];
  uint8_t block[kBlockLen];
  uint8_t block_len;
  uint64_t counter;
  uint8_t flags;

  void chaining_value(uint32_t out[8]) const {
    std::copy(cv, cv + 8, out);
    portable::compress_in_place(out, block, block_len, counter, flags);
  }

  static Output parent(const uint32_t key[8], const uint8_t block[64], uint8_t flags) {
    Output o;
    std::copy(key, key + 8, o.cv);
    std::memcpy(o.block, block, kBlockLen);
    o.block_len = kBlockLen;
    o.counter = 0;
    o.flags = flags | kParent;
    return o;
  }
};

Hasher::Hasher() : Hasher(kIv, 0) {}

Hasher::Hasher(const uint32_t key[8], uint8_t flags) : flags_(flags) {
  std::copy(key, key + 8, key_);
  reset();
}

Hasher Hasher::keyed(std::span<const uint8_t, 32> key) {
  uint32_t words[8];
  load_key(key.data(), words);
  return Hasher(words, kKeyedHash);
}

Hasher Hasher::derive_key(std::string_view context) {
  Hasher context_hasher(kIv, kDeriveKeyContext);
  context_hasher.update({reinterpret_cast<const uint8_t*>(context.data()), context.size()});
  const Digest context_key = context_hasher.finalize();
  uint32_t words[8];
  load_key(context_key.data(), words);
  return Hasher(words, kDeriveKeyMaterial);
}

void Hasher::reset() {
  std::copy(key_, key_ + 8, cv_);
  chunk_counter_ = 0;
  buf_len_ = 0;
  blocks_compressed_ = 0;
  stack_len_ = 0;
}

// Adds `len` bytes that fit in the current chunk. The last block stays buffered: only once more
// input arrives is it known not to be the chunk's final one.
void Hasher::chunk_update(const uint8_t* input, size_t len) {
  while (len > 0) {
    if (buf_len_ == kBlockLen) {
      portable::compress_in_place(cv_, buf_, kBlockLen, chunk_counter_,
                                  flags_ | (blocks_compressed_ == 0 ? kChunkStart : 0));
      ++blocks_compressed_;
      buf_len_ = 0;
    }
    if (buf_len_ == 0) {
      for (; len > kBlockLen; input += kBlockLen, len -= kBlockLen) {
        portable::compress_in_place(cv_, input, kBlockLen, chunk_counter_,
                                    flags_ | (blocks_compressed_ == 0 ? kChunkStart : 0));
        ++blocks_compressed_;
      }
    }
    const size_t take = std::min(kBlockLen - buf_len_, len);
    std::memcpy(buf_ + buf_len_, input, take);
    buf_len_ = static_cast<uint8_t>(buf_len_ + take);
    input += take;
    len -= take;
  }
}

Hasher::Output Hasher::chunk_output() const {
  Output o;
  std::copy(cv_, cv_ + 8, o.cv);
  std::memcpy(o.block, buf_, buf_len_);
  std::fill(o.block + buf_len_, o.block + kBlockLen, uint8_t{0});
  o.block_len = buf_len_;
  o.counter = chunk_counter_;
  o.flags = flags_ | (blocks_compressed_ == 0 ? kChunkStart : 0) | kChunkEnd;
  return o;
}

// Merges completed sibling subtrees until the stack holds one entry per set bit of the chunk
// count, as it must before a subtree that starts at chunk `total_chunks` is pushed. Done only
// when more input is known to follow, so no merge here can form the root.
void Hasher::merge_stack(uint64_t total_chunks) {
  const size_t target = static_cast<size_t>(std::popcount(total_chunks));
  while (stack_len_ > target) {
    uint8_t* left = cv_stack_ + (stack_len_ - 2) * kCvSize;
    uint32_t cv[8];
    std::copy(key_, key_ + 8, cv);
    portable::compress_in_place(cv, left, kBlockLen, 0, flags_ | kParent);
    store_cv(cv, left);
    --stack_len_;
  }
}

void Hasher::push_cv(const uint8_t cv[32], uint64_t chunk_counter) {
  merge_stack(chunk_counter);
  std::memcpy(cv_stack_ + stack_len_ * kCvSize, cv, kCvSize);
  ++stack_len_;
}

Hasher& Hasher::update_blocks(std::span<const uint8_t> input) {
  const uint8_t* p = input.data();
  size_t n = input.size();
  if (chunk_len() > 0) {
    const size_t take = std::min(kChunkLen - chunk_len(), n);
    chunk_update(p, take);
    p += take;
    n -= take;
    if (n == 0) return *this;
    // The chunk is complete and more input follows, so it is not the root.
    uint32_t cv[8];
    chunk_output().chaining_value(cv);
    uint8_t cv_bytes[kCvSize];
    store_cv(cv, cv_bytes);
    push_cv(cv_bytes, chunk_counter_);
    ++chunk_counter_;
    std::copy(key_, key_ + 8, cv_);
    buf_len_ = 0;
    blocks_compressed_ = 0;
  }
  // Whole subtrees straight from the input: each is the largest power of two of chunks that fits
  // and that starts at a multiple of its own size, as the tree's shape requires.
  const dispatch::Kernels& k = dispatch::active();
  while (n > kChunkLen) {
    uint64_t chunks = std::bit_floor(n) / kChunkLen;
    while ((chunk_counter_ & (chunks - 1)) != 0) chunks /= 2;
    const size_t len = static_cast<size_t>(chunks) * kChunkLen;
    if (chunks == 1) {
      uint8_t cv[kCvSize];
      k.hash_many(&p, 1, kBlocksPerChunk, key_, chunk_counter_, true, flags_, kChunkStart,
                  kChunkEnd, cv);
      push_cv(cv, chunk_counter_);
    } else {
      // Keep the subtree as its two children: if the input ends here, their parent is the root.
      uint8_t children[2 * kCvSize];
      hash_subtree_children(p, len, key_, chunk_counter_, flags_, k, children);
      push_cv(children, chunk_counter_);
      push_cv(children + kCvSize, chunk_counter_ + chunks / 2);
    }
    chunk_counter_ += chunks;
    p += len;
    n -= len;
  }
  if (n > 0) {
    merge_stack(chunk_counter_);
    chunk_update(p, n);
  }
  return *this;
}

// The root's pending compression: the current chunk (or the last pushed pair, if the input ended
// on a subtree boundary) folded with the stack from right to left.
Hasher::Output Hasher::root_output() const {
  size_t i = stack_len_;
  Output o;
  if (i == 0 || chunk_len() > 0) {
    o = chunk_output();
  } else {
    i -= 2;
    o = Output::parent(key_, cv_stack_ + i * kCvSize, flags_);
  }
  while (i > 0) {
    --i;
    uint8_t block[kBlockLen];
    std::memcpy(block, cv_stack_ + i * kCvSize, kCvSize);
    uint32_t cv[8];
    o.chaining_value(cv);
    store_cv(cv, block + kCvSize);
    o = Output::parent(key_, block, flags_);
  }
  o.flags |= kRoot;
  o.counter = 0;
  return o;
}

Digest Hasher::finalize() const {
  uint32_t cv[8];
  root_output().chaining_value(cv);
  Digest out;
  store_cv(cv, out.data());
  return out;
}

void Hasher::finalize_xof(std::span<uint8_t> out, uint64_t seek) const {
  const Output root = root_output();
  uint64_t counter = seek / kBlockLen;
  size_t offset = static_cast<size_t>(seek % kBlockLen);
  while (!out.empty()) {
    uint8_t block[kBlockLen];
    portable::compress_xof(root.cv, root.block, root.block_len, counter, root.flags, block);
    const size_t take = std::min(kBlockLen - offset, out.size());
    std::memcpy(out.data(), block + offset, take);
    out = out.subspan(take);
    offset = 0;
    ++counter;
  }
}

Digest hash(std::span<const uint8_t> input) {
  if (input.size() <= kChunkLen) return hash_single_chunk(input, kIv, 0);
  return Hasher().update(input).finalize();
}

Digest keyed_hash(std::span<const uint8_t, 32> key, std::span<const uint8_t> input) {
  uint32_t words[8];
  load_key(key.data(), words);
  if (input.size() <= kChunkLen) return hash_single_chunk(input, words, kKeyedHash);
  return Hasher::keyed(key).update(input).finalize();
}

void derive_key(std::string_view context, std::span<const uint8_t> key_material,
                std::span<uint8_t> out) {
  Hasher::derive_key(context).update(key_material).finalize_xof(out);
}

}  // namespace platform::blake3
