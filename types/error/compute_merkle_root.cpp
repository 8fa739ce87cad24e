/*
 * Describes why a body's Merkle root could not be computed, in two layers. `Inner` records the
 * kind, the transaction if there is one, and the source failure with its debug text; `Error` wraps
 * it behind one fixed message. The factories decide whether a txid is present, and `debug_string`
 * relies on that to choose its form.
 */
#include "types/error/compute_merkle_root.hpp"

#include "platform/error/texts.hpp"

namespace halvern_types::error::compute_merkle_root {

namespace {

constexpr platform::TextTable<Inner::Kind, 5> kComputeMerkleRootTexts({
    {Inner::Kind::CoinbaseMerkleRoot, "failed to compute merkle root for coinbase tx"},
    {Inner::Kind::TxCanonicalSize, "failed to compute canonical size for tx ({})"},
    {Inner::Kind::TxFee, "failed to compute fee for tx ({})"},
    {Inner::Kind::TxMerkleRoot, "failed to compute merkle root for tx ({})"},
    {Inner::Kind::FeeTotalOverflow, "fee total overflow"},
});

constexpr std::string_view kErrorText = "failed to compute merkle root";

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

}  // namespace

// The table gets an empty string when there is no txid; the two texts used in that case have no
// slot for it.
Inner::Inner(Kind kind, std::optional<hashes::Txid> txid, std::exception_ptr source,
             std::string source_debug)
    : Error(kComputeMerkleRootTexts.format(kind, {txid ? txid->to_string() : std::string()})),
      kind_(kind),
      txid_(txid),
      source_(std::move(source)),
      source_debug_(std::move(source_debug)) {}

Inner Inner::coinbase_merkle_root(std::exception_ptr source, std::string source_debug) {
  return Inner(Kind::CoinbaseMerkleRoot, std::nullopt, std::move(source), std::move(source_debug));
}

Inner Inner::tx(Kind kind, const hashes::Txid& txid, std::exception_ptr source, std::string source_debug) {
  // These two kinds must not carry a txid: `debug_string` would print the coinbase failure in the
  // braces form as if a transaction had caused it.
  if (kind == Kind::CoinbaseMerkleRoot || kind == Kind::FeeTotalOverflow) {
    platform::fatal("compute_merkle_root::Inner::tx called with a kind that names no transaction");
  }
  return Inner(kind, txid, std::move(source), std::move(source_debug));
}

Inner Inner::fee_total_overflow() { return Inner(Kind::FeeTotalOverflow, std::nullopt, {}, {}); }

// The message is the same for each kind, so the kind and txid must be read through `inner()`.
Error::Error(Inner inner) : platform::Error(std::string(kErrorText)), inner_(std::move(inner)) {}

std::string Inner::debug_string() const {
  std::string name = kind_name(kind_);
  // Has to come before the txid test, as this kind has no txid either and would print as
  // "FeeTotalOverflow()".
  if (kind_ == Kind::FeeTotalOverflow) return name;
  if (!txid_) return name + "(" + source_debug_ + ")";
  return name + " { txid: " + txid_->to_string() + ", source: " + source_debug_ + " }";
}

}  // namespace halvern_types::error::compute_merkle_root
