// Node hashes of the accumulator forest and the parent hash that joins two of them.
#pragma once

#include <array>
#include <cstdint>

namespace platform::utreexo {

using Hash = std::array<uint8_t, 32>;

// What a node holds; the values are the tags of the stored forest format.
enum class HashTag : uint8_t {
  Empty = 0,        // no node (a tree whose leaves were all deleted); reads as 32 zero bytes
  Placeholder = 1,  // a node that holds a position but no hash; reads as 32 zero bytes
  Some = 2,         // a node with its hash
};

struct TaggedHash {
  HashTag tag = HashTag::Empty;
  Hash bytes{};  // all zero unless `tag` is Some

  static TaggedHash some(const Hash& h) { return {HashTag::Some, h}; }
  bool operator==(const TaggedHash&) const = default;
};

// SHA-512/256 over `left` followed by `right`.
Hash parent_hash(const Hash& left, const Hash& right);

}  // namespace platform::utreexo
