// Failures of computing a block body's Merkle root.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "platform/error/error.hpp"
#include "types/hashes.hpp"

namespace halvern_types::error::compute_merkle_root {

// What went wrong. The failure it comes from (`source`) is kept, and shows in the debug form.
class Inner : public platform::Error {
 public:
  enum class Kind {
    CoinbaseMerkleRoot,
    TxCanonicalSize,   // names the transaction
    TxFee,             // names the transaction
    TxMerkleRoot,      // names the transaction
    FeeTotalOverflow,  // the body's fees add up beyond 2^64 - 1
  };

  // `source_debug` is the debug form of `source`.
  static Inner coinbase_merkle_root(std::exception_ptr source, std::string source_debug);
  static Inner tx(Kind kind, const hashes::Txid& txid, std::exception_ptr source, std::string source_debug);
  static Inner fee_total_overflow();

  Kind kind() const noexcept { return kind_; }
  // The failing transaction of the Tx* kinds.
  const std::optional<hashes::Txid>& txid() const noexcept { return txid_; }
  // The failure it comes from; null for FeeTotalOverflow.
  const std::exception_ptr& source() const noexcept { return source_; }
  // "CoinbaseMerkleRoot(<source>)", "TxFee { txid: <hex>, source: <source> }", "FeeTotalOverflow".
  std::string debug_string() const;

 private:
  Inner(Kind kind, std::optional<hashes::Txid> txid, std::exception_ptr source,
        std::string source_debug);
  Kind kind_;
  std::optional<hashes::Txid> txid_;
  std::exception_ptr source_;
  std::string source_debug_;
};

// One text whatever the `Inner`; it reports no cause, so a cause chain ends with it. The
// `Inner` shows in the debug form.
class Error : public platform::Error {
 public:
  explicit Error(Inner inner);

  const Inner& inner() const noexcept { return inner_; }
  // "Error(" + the inner debug form + ")".
  std::string debug_string() const { return "Error(" + inner_.debug_string() + ")"; }

 private:
  Inner inner_;
};

}  // namespace halvern_types::error::compute_merkle_root
