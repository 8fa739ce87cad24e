#include "types/transaction/outputs/error.hpp"

namespace halvern_types::transaction::outputs::error {

MergeCbmtNodes::MergeCbmtNodes(Kind kind)
    : Error(kind == Kind::SizeOverflow ? "canonical size overflow" : "Bitcoin amount overflow"),
      kind_(kind) {}

std::string MergeCbmtNodes::debug_string() const {
  return kind_ == Kind::SizeOverflow ? "SizeOverflow" : "ValueOverflow";
}

ComputeMerkleRoot ComputeMerkleRoot::merge_cbmt_nodes(const MergeCbmtNodes& cause) {
  return {Kind::MergeCbmtNodes, "failed to merge CBMT nodes", 0, cause.debug_string()};
}

ComputeMerkleRoot ComputeMerkleRoot::tx_canonical_size(size_t index, const std::exception& cause) {
  return {Kind::TxCanonicalSize,
          "failed to compute canonical size for output (" + std::to_string(index) + ")", index,
          cause.what()};
}

std::string ComputeMerkleRoot::debug_string() const {
  if (kind_ == Kind::MergeCbmtNodes) return "MergeCbmtNodes(" + cause_ + ")";
  return "TxCanonicalSize { index: " + std::to_string(index_) + ", source: " + cause_ + " }";
}

}  // namespace halvern_types::transaction::outputs::error
