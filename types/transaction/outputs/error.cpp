/*
 * Turns the failures of the outputs tree into messages and debug texts. The message is picked from
 * a text table by kind, while the debug string is built by hand. A merge or encoder error enters
 * ComputeMerkleRoot through one of its two factories, which keep the cause as text for
 * debug_string().
 */
#include "types/transaction/outputs/error.hpp"

#include "platform/error/texts.hpp"
#include "types/error.hpp"

namespace halvern_types::transaction::outputs::error {
namespace {

constexpr platform::TextTable<MergeCbmtNodes::Kind, 2> kMergeTexts({
    {MergeCbmtNodes::Kind::SizeOverflow, "canonical size overflow"},
    {MergeCbmtNodes::Kind::ValueOverflow, "{}"},  // the amount overflow's own text
});

constexpr platform::TextTable<ComputeMerkleRoot::Kind, 2> kComputeTexts({
    {ComputeMerkleRoot::Kind::MergeCbmtNodes, "failed to merge CBMT nodes"},
    {ComputeMerkleRoot::Kind::TxCanonicalSize, "failed to compute canonical size for output ({})"},
});

}  // namespace

// The amount overflow's text is passed for both kinds, but only the ValueOverflow entry has a
// placeholder that shows it.
MergeCbmtNodes::MergeCbmtNodes(Kind kind)
    : Error(kMergeTexts.format(kind, {halvern_types::error::AmountOverflow().text()})),
      kind_(kind) {}

std::string MergeCbmtNodes::debug_string() const {
  return kind_ == Kind::SizeOverflow ? "SizeOverflow" : "ValueOverflow";
}

ComputeMerkleRoot::ComputeMerkleRoot(Kind kind, size_t index, std::string cause)
    : Error(kComputeTexts.format(kind, {std::to_string(index)})),
      kind_(kind),
      index_(index),
      cause_(std::move(cause)) {}

ComputeMerkleRoot ComputeMerkleRoot::merge_cbmt_nodes(const MergeCbmtNodes& cause) {
  // A merge failure belongs to no single output, so the index is a fixed 0 that neither the
  // message nor the debug string shows.
  return {Kind::MergeCbmtNodes, 0, cause.debug_string()};
}

ComputeMerkleRoot ComputeMerkleRoot::tx_canonical_size(size_t index, const std::exception& cause) {
  return {Kind::TxCanonicalSize, index, cause.what()};
}

std::string ComputeMerkleRoot::debug_string() const {
  if (kind_ == Kind::MergeCbmtNodes) return "MergeCbmtNodes(" + cause_ + ")";
  return "TxCanonicalSize { index: " + std::to_string(index_) + ", source: " + cause_ + " }";
}

}  // namespace halvern_types::transaction::outputs::error
