// The Utreexo records that transactions and headers carry: node hashes (the roots in a header,
// the sibling hashes of a proof) and inclusion proofs. The forest itself is the accumulator's.
//
// Node hash forms: storage = 32-bit variant index (0 Empty, 1 Placeholder, 2 Some) then the 32
// bytes of Some; JSON = "Empty", "Placeholder" or {"Some": [32 numbers]}. Inside a header's
// canonical encoding roots go through `util::UtreexoRoots` (32 bytes each, zero unless Some).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/utreexo/hash.hpp"
#include "platform/record/record.hpp"

namespace halvern_types::schema {
struct Component;
class Schema;
}  // namespace halvern_types::schema

namespace halvern_types {

struct NodeHashEmpty : platform::record::Unit {};
struct NodeHashPlaceholder : platform::record::Unit {};

// Empty (no node), Placeholder (a position without a hash) or Some (a node's hash).
struct NodeHash : std::variant<NodeHashEmpty, NodeHashPlaceholder, std::array<uint8_t, 32>> {
  using variant::variant;
  static constexpr std::string_view kName = "NodeHash";
  static constexpr std::array<std::string_view, 3> kVariants = {"Empty", "Placeholder", "Some"};

  static NodeHash some(const std::array<uint8_t, 32>& bytes) { return NodeHash(bytes); }
  bool is_some() const noexcept { return index() == 2; }
  // The hash of Some; 32 zero bytes for Empty and Placeholder.
  std::array<uint8_t, 32> bytes() const noexcept;

  // 64 lower-case hex digits, or "empty" for Empty and Placeholder alike.
  std::string display() const;
  // As `display`, but Placeholder shows as "placeholder".
  std::string debug_string() const;

  // The forest's own form of the same value, both ways.
  platform::utreexo::TaggedHash to_tagged() const noexcept;
  static NodeHash from_tagged(const platform::utreexo::TaggedHash& tagged);
};

// Proof that leaves sit at `targets` of the forest: `hashes` are the sibling hashes needed to
// recompute the roots from them.
struct Proof {
  std::vector<uint64_t> targets;
  std::vector<NodeHash> hashes;

  static constexpr std::string_view kName = "Proof";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("targets", self.targets);
    v("hashes", self.hashes);
  }
  friend bool operator==(const Proof&, const Proof&) = default;
};

// OpenAPI: "utreexo.NodeHash" (a plain string) and "utreexo.Proof" (an object).
schema::Component describe(std::type_identity<NodeHash>);
schema::Component describe(std::type_identity<Proof>);

}  // namespace halvern_types
