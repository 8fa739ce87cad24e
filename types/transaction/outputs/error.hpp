// Failures of the outputs' Merkle root.
#pragma once

#include <cstddef>
#include <string>

#include "platform/error/error.hpp"

namespace halvern_types::transaction::outputs::error {

// A value or size total of the outputs tree that leaves the 64-bit range.
class MergeCbmtNodes : public platform::Error {
 public:
  enum class Kind {
    SizeOverflow,
    ValueOverflow,  // shows as an amount overflow; no cause is reported
  };
  explicit MergeCbmtNodes(Kind kind);
  Kind kind() const noexcept { return kind_; }
  // "SizeOverflow" or "ValueOverflow".
  std::string debug_string() const;

 private:
  Kind kind_;
};

class ComputeMerkleRoot : public platform::Error {
 public:
  enum class Kind {
    MergeCbmtNodes,   // the MergeCbmtNodes error is the cause
    TxCanonicalSize,  // names the output's position; the encoder's error is the cause
  };
  // To be thrown with std::throw_with_nested from the cause's handler.
  static ComputeMerkleRoot merge_cbmt_nodes(const MergeCbmtNodes& cause);
  static ComputeMerkleRoot tx_canonical_size(size_t index, const std::exception& cause);

  Kind kind() const noexcept { return kind_; }
  // TxCanonicalSize: the position of the output that could not be encoded.
  size_t index() const noexcept { return index_; }
  // "MergeCbmtNodes(ValueOverflow)", "TxCanonicalSize { index: 3, source: <text> }".
  std::string debug_string() const;

 private:
  ComputeMerkleRoot(Kind kind, size_t index, std::string cause);
  Kind kind_;
  size_t index_;
  std::string cause_;
};

}  // namespace halvern_types::transaction::outputs::error
