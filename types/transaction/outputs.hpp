// A list of outputs and its Merkle root: a complete binary Merkle tree (util/cbmt.hpp) whose
// nodes also total the values and canonical sizes of the outputs beneath them, so the root
// fixes the value out and the output bytes as well as the outputs.
//
// Leaf of output i: hash(value ‖ size ‖ output's canonical encoding), with the value as
// `get_value` gives it and the size the output's canonical size (u64 little-endian each).
// Inner node: hash(left hash ‖ value total ‖ size total ‖ right hash), 80 bytes. Every total is
// checked; the first failure reached travels up unchanged (the left child's when both failed).
// No outputs give 32 zero bytes, one output its leaf hash.
#pragma once

#include <cstddef>
#include <span>
#include <type_traits>
#include <variant>
#include <vector>

#include "types/hashes.hpp"
#include "types/transaction/output.hpp"
#include "types/transaction/outputs/error.hpp"

namespace halvern_types::schema {
struct Component;
class Schema;
}  // namespace halvern_types::schema

namespace halvern_types::transaction::outputs {

using Outputs = std::vector<output::Output>;

// The content of a node that did not fail.
struct CbmtNodeTotals {
  hashes::Hash hash{};
  output::Amount value_total = 0;
  uint64_t size_total = 0;
};

// A node of the outputs tree: its totals, or the failure of a merge beneath it.
struct CmbtNodeResult {
  std::variant<CbmtNodeTotals, error::MergeCbmtNodes> result;
  size_t position = 0;
};

// What an output leaf hashes.
struct CbmtLeafPreCommitment {
  output::Amount value;
  uint64_t canonical_size;
  const output::Output& output;

  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("value", self.value);
    v("canonical_size", self.canonical_size);
    v("output", self.output);
  }
};

// What an inner node of the outputs tree hashes.
struct CbmtNodePreCommitment {
  hashes::Hash left;
  output::Amount value_total;
  uint64_t size_total;
  hashes::Hash right;

  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("left", self.left);
    v("value_total", self.value_total);
    v("size_total", self.size_total);
    v("right", self.right);
  }
};

// The outputs tree's merge rule.
struct MergeValueSizeTotal {
  CmbtNodeResult operator()(const CmbtNodeResult& left, const CmbtNodeResult& right) const;
};

// The root of the outputs tree. Throws error::ComputeMerkleRoot: TxCanonicalSize for the first
// output that cannot be encoded, MergeCbmtNodes when a total overflows.
hashes::OutputsMerkleRoot compute_merkle_root(std::span<const output::Output> outputs);

// "Outputs([<output debug>, ...])".
std::string debug_string(std::span<const output::Output> outputs);

}  // namespace halvern_types::transaction::outputs

namespace halvern_types::transaction::output {

// OpenAPI: "Outputs", an array of Output. (Declared beside Output, where lookup finds it.)
schema::Component describe(std::type_identity<std::vector<Output>>);

}  // namespace halvern_types::transaction::output
