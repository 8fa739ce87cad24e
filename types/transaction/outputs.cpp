/*
 * Computes the Merkle root of a list of outputs, and gives the list its debug text and schema.
 * Leaves are built in list order, each with its output's value and canonical size, and are then
 * folded pairwise by the merge rule, which adds up both totals. An output that cannot be encoded
 * throws at once, before any merge, while a failed merge travels up as a node value and becomes an
 * exception only at the root.
 */
#include "types/transaction/outputs.hpp"

#include <exception>

#include "types/schema.hpp"
#include "types/util/cbmt.hpp"

namespace halvern_types::transaction::outputs {

CmbtNodeResult MergeValueSizeTotal::operator()(const CmbtNodeResult& left,
                                               const CmbtNodeResult& right) const {
  // A failed node holds no totals, so both sides must be checked before the std::get calls below.
  if (std::holds_alternative<error::MergeCbmtNodes>(left.result)) return {left.result};
  if (std::holds_alternative<error::MergeCbmtNodes>(right.result)) return {right.result};
  const CbmtNodeTotals& l = std::get<CbmtNodeTotals>(left.result);
  const CbmtNodeTotals& r = std::get<CbmtNodeTotals>(right.result);
  CbmtNodeTotals parent;
  // Values are summed before sizes, so a value overflow is the one reported when both overflow.
  // Each leaf value is capped at 2^64 - 1, but sums are not: that value next to a 1 fails here.
  if (__builtin_add_overflow(l.value_total, r.value_total, &parent.value_total))
    return {error::MergeCbmtNodes(error::MergeCbmtNodes::Kind::ValueOverflow)};
  if (__builtin_add_overflow(l.size_total, r.size_total, &parent.size_total))
    return {error::MergeCbmtNodes(error::MergeCbmtNodes::Kind::SizeOverflow)};
  parent.hash = hashes::hash_with_scratch_buffer(
      CbmtNodePreCommitment{l.hash, parent.value_total, parent.size_total, r.hash});
  return {parent};
}

hashes::OutputsMerkleRoot compute_merkle_root(std::span<const output::Output> outputs) {
  std::vector<CmbtNodeResult> leaves;
  leaves.reserve(outputs.size());
  for (size_t i = 0; i < outputs.size(); ++i) {
    uint64_t size;
    try {
      size = platform::record::canonical_size(outputs[i]);
    } catch (const platform::codec::EncodeError& e) {
      // Keeps the encoder's error nested inside one that carries the index of the output.
      std::throw_with_nested(error::ComputeMerkleRoot::tx_canonical_size(i, e));
    }
    const output::Amount value = get_value(outputs[i]);
    leaves.push_back({CbmtNodeTotals{
        hashes::hash_with_scratch_buffer(CbmtLeafPreCommitment{value, size, outputs[i]}), value,
        size}});
  }
  const CmbtNodeResult root = util::cbmt::root(std::move(leaves), MergeValueSizeTotal{});
  if (const auto* failure = std::get_if<error::MergeCbmtNodes>(&root.result)) {
    try {
      // std::throw_with_nested attaches the exception being handled, so the stored failure is
      // thrown and caught here first to become the nested cause.
      throw *failure;
    } catch (const error::MergeCbmtNodes& e) {
      std::throw_with_nested(error::ComputeMerkleRoot::merge_cbmt_nodes(e));
    }
  }
  return hashes::OutputsMerkleRoot(std::get<CbmtNodeTotals>(root.result).hash);
}

std::string debug_string(std::span<const output::Output> outputs) {
  std::string out = "Outputs([";
  for (size_t i = 0; i < outputs.size(); ++i)
    out += (i > 0 ? ", " : "") + outputs[i].debug_string();
  return out + "])";
}

}  // namespace halvern_types::transaction::outputs

namespace halvern_types::transaction::output {

schema::Component describe(std::type_identity<std::vector<Output>>) {
  return {"Outputs", schema::array(schema::ref<Output>()), schema::nested_of<Output>()};
}

}  // namespace halvern_types::transaction::output
