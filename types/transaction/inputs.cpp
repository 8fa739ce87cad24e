/*
 * Hashes inputs into leaves, folds them into one root through the shared tree code, and renders
 * inputs as debug text.
 */
#include "types/transaction/inputs.hpp"

#include "types/util/cbmt.hpp"
#include "platform/record/debug.hpp"

namespace halvern_types::transaction::inputs {

// Only the hash is set; position keeps its default 0.
CbmtNode Merge::operator()(const CbmtNode& left, const CbmtNode& right) const {
  return {hashes::hash(std::pair(left.hash, right.hash))};
}

hashes::InputsMerkleRoot compute_merkle_root(std::span<const Input> inputs) {
  std::vector<CbmtNode> leaves;
  leaves.reserve(inputs.size());
  // Leaves keep the input order, so reordering inputs changes the root.
  for (const Input& input : inputs) leaves.push_back({hashes::hash(input)});
  return hashes::InputsMerkleRoot(util::cbmt::root(std::move(leaves), Merge{}).hash);
}

std::string debug_string(std::span<const Input> inputs) {
  std::string out = "Inputs([";
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (i > 0) out += ", ";
    out += "(" + platform::record::debug_string(inputs[i].first) + ", [";
    // Leaf-hash bytes print in decimal, so 0x0a appears as 10.
    for (size_t j = 0; j < inputs[i].second.size(); ++j)
      out += (j > 0 ? ", " : "") + std::to_string(inputs[i].second[j]);
    out += "])";
  }
  return out + "])";
}

}  // namespace halvern_types::transaction::inputs
