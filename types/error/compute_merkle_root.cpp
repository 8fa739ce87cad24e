#include "types/error/compute_merkle_root.hpp"

namespace halvern_types::error::compute_merkle_root {

namespace {

const char* kind_name(Inner::Kind kind) {
  switch (kind) {
    case Inner::Kind::CoinbaseMerkleRoot: return "CoinbaseMerkleRoot";
    case Inner::Kind::TxCanonicalSize: return "TxCanonicalSize";
    case Inner::Kind::TxFee: return "TxFee";
    case Inner::Kind::TxMerkleRoot: return "TxMerkleRoot";
    case Inner::Kind::FeeTotalOverflow: return "FeeTotalOverflow";
  }
  return "";
}

std::string tx_text(Inner::Kind kind, const hashes::Txid& txid) {
  switch (kind) {
    case Inner::Kind::TxCanonicalSize: return "failed to compute canonical size for tx (" + txid.to_string() + ")";
    case Inner::Kind::TxFee: return "failed to compute fee for tx (" + txid.to_string() + ")";
    case Inner::Kind::TxMerkleRoot: return "failed to compute merkle root for tx (" + txid.to_string() + ")";
    default: platform::fatal("compute_merkle_root::Inner::tx called with a kind that names no transaction");
  }
}

}  // namespace

Inner::Inner(Kind kind, std::string text, std::optional<hashes::Txid> txid, std::exception_ptr source,
             std::string source_debug)
    : Error(std::move(text)),
      kind_(kind),
      txid_(txid),
      source_(std::move(source)),
      source_debug_(std::move(source_debug)) {}

Inner Inner::coinbase_merkle_root(std::exception_ptr source, std::string source_debug) {
  return Inner(Kind::CoinbaseMerkleRoot, "failed to compute merkle root for coinbase tx", std::nullopt,
               std::move(source), std::move(source_debug));
}

Inner Inner::tx(Kind kind, const hashes::Txid& txid, std::exception_ptr source, std::string source_debug) {
  return Inner(kind, tx_text(kind, txid), txid, std::move(source), std::move(source_debug));
}

Inner Inner::fee_total_overflow() { return Inner(Kind::FeeTotalOverflow, "fee total overflow", std::nullopt, {}, {}); }

std::string Inner::debug_string() const {
  std::string name = kind_name(kind_);
  if (kind_ == Kind::FeeTotalOverflow) return name;
  if (!txid_) return name + "(" + source_debug_ + ")";
  return name + " { txid: " + txid_->to_string() + ", source: " + source_debug_ + " }";
}

}  // namespace halvern_types::error::compute_merkle_root
