#include "lib/state/error.hpp"

#include <fmt/format.h>

#include <array>

#include "types/util/hexstr.hpp"

namespace halvern::state::error {

namespace {

std::string option_text(const std::optional<BlockHash>& hash) {
  return hash ? "Some(" + hash->to_string() + ")" : "None";
}

using K = Error::Kind;

constexpr std::array<std::string_view, 41> kNames = {
    "Authorization",
    "GameHashMismatch",
    "GamePayoutsMismatch",
    "GameDepositsNotActive",
    "GameDepositInCoinbase",
    "GameDepositZeroValue",
    "GameDepositAddress",
    "GameDepositAccount",
    "GameDepositOverflow",
    "AmountOverflow",
    "AmountUnderflow",
    "BodyTooLarge",
    "CanonicalEncode",
    "ConnectWithdrawalBundleSubmitted",
    "ComputeMerkleRoot",
    "Db",
    "IncompatibleVersion",
    "InvalidBody",
    "InvalidHeader",
    "NoDepositBlock",
    "NotEnoughFees",
    "NoTip",
    "NoStxo",
    "NotEnoughValueIn",
    "NoUtxo",
    "SpendWithdrawalOutput",
    "NoWithdrawalBundleEventBlock",
    "PendingWithdrawalBundleUnknown",
    "Utreexo",
    "UtreexoProofFailed",
    "UtreexoRootsMismatch",
    "UtxoDoubleSpent",
    "UtxoHashMismatch",
    "TooManySigops",
    "UnexpectedWithdrawalBundleInsolvency",
    "UnknownWithdrawalBundle",
    "UnknownWithdrawalBundleConfirmed",
    "UnknownWithdrawalBundleReconfirmed",
    "WrongPubKeyForAddress",
    "WithdrawalBundle",
    "WithdrawalBundleEventMismatch",
};

std::string_view plain_text(K kind) {
  switch (kind) {
    case K::Authorization: return "failed to verify authorization";
    case K::GameHashMismatch:
      return "the header's game state hash does not match the game after this block's L1 batches";
    case K::GamePayoutsMismatch: return "the coinbase does not end with exactly the game's cashout payouts";
    case K::GameDepositsNotActive:
      return "game deposit outputs are not active here (coin deposits have no activation height, or the L1 "
             "block named is below it)";
    case K::GameDepositInCoinbase: return "a coinbase output cannot be a game deposit";
    case K::GameDepositZeroValue: return "a game deposit output must have a value above zero";
    case K::GameDepositAddress: return "a game deposit output must have the all-zero address";
    case K::GameDepositAccount: return "a game deposit output's account is not a valid account key";
    case K::GameDepositOverflow: return "a game deposit would overflow the account's balance";
    case K::BodyTooLarge: return "body too large";
    case K::NoDepositBlock: return "deposit block doesn't exist";
    case K::NotEnoughFees: return "total fees less than coinbase value";
    case K::NoTip: return "no tip";
    case K::NotEnoughValueIn: return "value in is less than value out";
    case K::NoWithdrawalBundleEventBlock: return "Withdrawal bundle event block doesn't exist";
    case K::UtreexoRootsMismatch: return "Computed Utreexo roots do not match the header roots";
    case K::UtxoDoubleSpent: return "utxo double spent";
    case K::TooManySigops: return "too many sigops";
    case K::WrongPubKeyForAddress: return "wrong public key for address";
    default: platform::fatal("chain-state error variant " + std::string(kNames[static_cast<size_t>(kind)]) +
                             " needs its fields");
  }
}

}  // namespace

std::string InvalidHeader::to_string() const {
  if (const auto* mismatch = std::get_if<BlockHashMismatch>(&detail))
    return fmt::format("expected block hash {}, but computed {}", mismatch->expected.to_string(),
                       mismatch->computed.to_string());
  const auto& prev = std::get<PrevSideHash>(detail);
  return fmt::format("expected previous sidechain block hash {}, but received {}", option_text(prev.expected),
                     option_text(prev.received));
}

std::string NoUtxo::to_string() const { return fmt::format("utxo {} doesn't exist", outpoint.to_string()); }

std::string PendingWithdrawalBundleUnknown::to_string() const {
  return fmt::format("pending withdrawal bundle {} unknown in withdrawal_bundles", m6id.to_string());
}

// --- ConnectWithdrawalBundleSubmitted ---

using CWBS = ConnectWithdrawalBundleSubmitted;

CWBS CWBS::confirmed_resubmitted(const MainBlockHash& event_block_hash, const M6id& m6id) {
  return CWBS(Kind::ConfirmedResubmitted, fmt::format("confirmed withdrawal bundle {} resubmitted in {}",
                                                      m6id.to_string(), event_block_hash.to_string()));
}
CWBS CWBS::db(const platform::Error& inner) { return CWBS(Kind::Db, Transparent{}, inner.text()); }
CWBS CWBS::dropped_pending(const M6id& m6id) {
  return CWBS(Kind::DroppedPending,
              fmt::format("dropped withdrawal bundle {} marked as pending in withdrawal_bundles", m6id.to_string()));
}
CWBS CWBS::no_utxo(const NoUtxo& inner) { return CWBS(Kind::NoUtxo, inner.to_string()); }
CWBS CWBS::pending_withdrawal_bundle_unknown(const PendingWithdrawalBundleUnknown& inner) {
  return CWBS(Kind::PendingWithdrawalBundleUnknown, inner.to_string());
}
CWBS CWBS::resubmitted(const MainBlockHash& event_block_hash, const M6id& m6id, uint32_t submitted_block_height) {
  return CWBS(Kind::Resubmitted, fmt::format("withdrawal bundle {} submitted in {} resubmitted in {}",
                                             m6id.to_string(), submitted_block_height, event_block_hash.to_string()));
}
CWBS CWBS::unknown_confirmed_failed(const M6id& m6id, uint32_t failed_block_height) {
  return CWBS(Kind::UnknownConfirmedFailed, fmt::format("unknown confirmed withdrawal bundle {} marked as failed in {}",
                                                        m6id.to_string(), failed_block_height));
}
CWBS CWBS::unknown_dropped(const M6id& m6id, uint32_t dropped_block_height) {
  return CWBS(Kind::UnknownDropped, fmt::format("unknown withdrawal bundle {} marked as dropped in {}",
                                                m6id.to_string(), dropped_block_height));
}
CWBS CWBS::unknown_pending(const M6id& m6id, uint32_t pending_block_height) {
  return CWBS(Kind::UnknownPending, fmt::format("unknown withdrawal bundle {} marked as pending in {}",
                                                m6id.to_string(), pending_block_height));
}

// --- Error ---

Error::Error(Kind kind) : platform::Error(std::string(plain_text(kind))), kind_(kind) {}

Error Error::transparent(Kind kind, const std::exception& inner) {
  switch (kind) {
    case K::AmountOverflow:
    case K::AmountUnderflow:
    case K::CanonicalEncode:
    case K::ConnectWithdrawalBundleSubmitted:
    case K::ComputeMerkleRoot:
    case K::Db:
    case K::Utreexo:
    case K::WithdrawalBundle: break;
    default: platform::fatal("chain-state error variant " + std::string(kNames[static_cast<size_t>(kind)]) +
                             " is not transparent");
  }
  const auto* own = dynamic_cast<const platform::Error*>(&inner);
  return Error(kind, Transparent{}, own ? own->text() : std::string(inner.what()));
}

Error Error::incompatible_version(halvern_types::Version version, std::filesystem::path db_path) {
  Error e(K::IncompatibleVersion, fmt::format("Incompatible DB version ({}). Please clear the DB (`{}`) and re-sync",
                                              version.to_string(), db_path.string()));
  e.version_ = version;
  e.db_path_ = std::move(db_path);
  return e;
}

Error Error::invalid_body(const MerkleRoot& expected, const MerkleRoot& computed) {
  return Error(K::InvalidBody, fmt::format("invalid body: expected merkle root {}, but computed {}",
                                           expected.to_string(), computed.to_string()));
}

Error Error::invalid_header(InvalidHeader inner) {
  Error e(K::InvalidHeader, "invalid header: " + inner.to_string());
  e.invalid_header_ = std::move(inner);
  return e;
}

Error Error::no_stxo(const OutPoint& outpoint) {
  Error e(K::NoStxo, fmt::format("stxo {} doesn't exist", outpoint.to_string()));
  e.outpoint_ = outpoint;
  return e;
}

Error Error::no_utxo(const OutPoint& outpoint) {
  Error e(K::NoUtxo, NoUtxo{outpoint}.to_string());
  e.outpoint_ = outpoint;
  return e;
}

Error Error::spend_withdrawal_output(const OutPoint& outpoint) {
  Error e(K::SpendWithdrawalOutput,
          fmt::format("withdrawal output {} cannot be spent by a transaction", outpoint.to_string()));
  e.outpoint_ = outpoint;
  return e;
}

Error Error::pending_withdrawal_bundle_unknown(const M6id& m6id) {
  return Error(K::PendingWithdrawalBundleUnknown, PendingWithdrawalBundleUnknown{m6id}.to_string());
}

Error Error::utreexo_proof_failed(const Txid& txid) {
  return Error(K::UtreexoProofFailed, fmt::format("Utreexo proof verification failed for tx {}", txid.to_string()));
}

Error Error::utxo_hash_mismatch(const halvern_types::hashes::Hash& computed, const OutPoint& outpoint,
                                const halvern_types::hashes::Hash& input_hash) {
  Error e(K::UtxoHashMismatch,
          fmt::format("Computed Utxo hash ({}) for input ({}) does not match input hash ({})",
                      halvern_types::util::to_hex(computed), outpoint.to_string(),
                      halvern_types::util::to_hex(input_hash)));
  e.outpoint_ = outpoint;
  return e;
}

Error Error::unexpected_withdrawal_bundle_insolvency(const MainBlockHash& event_block_hash, const M6id& m6id,
                                                     const OutPoint& outpoint) {
  Error e(K::UnexpectedWithdrawalBundleInsolvency,
          fmt::format("protocol would be insolvent after confirming unexpected withdrawal bundle {} in {}; bundle "
                      "outpoint {} already spent",
                      m6id.to_string(), event_block_hash.to_string(), outpoint.to_string()));
  e.outpoint_ = outpoint;
  return e;
}

Error Error::unknown_withdrawal_bundle(const M6id& m6id) {
  return Error(K::UnknownWithdrawalBundle, "Unknown withdrawal bundle: " + m6id.to_string());
}

Error Error::unknown_withdrawal_bundle_confirmed(const MainBlockHash& event_block_hash, const M6id& m6id) {
  return Error(K::UnknownWithdrawalBundleConfirmed, fmt::format("Unknown withdrawal bundle confirmed in {}: {}",
                                                                event_block_hash.to_string(), m6id.to_string()));
}

Error Error::unknown_withdrawal_bundle_reconfirmed(const MainBlockHash& event_block_hash, const M6id& m6id) {
  return Error(K::UnknownWithdrawalBundleReconfirmed,
               fmt::format("Unknown confirmed withdrawal bundle reconfirmed in {}: {}", event_block_hash.to_string(),
                           m6id.to_string()));
}

Error Error::withdrawal_bundle_event_mismatch(const M6id& m6id, halvern_types::WithdrawalBundleEventStatus event,
                                              halvern_types::WithdrawalBundleStatus latest, uint32_t latest_height) {
  return Error(K::WithdrawalBundleEventMismatch,
               fmt::format("withdrawal bundle {} cannot take a {} event: its latest status is {} (set at height {})",
                           m6id.to_string(), halvern_types::to_string(event), halvern_types::to_string(latest),
                           latest_height));
}

std::string_view Error::kind_name() const noexcept { return kNames[static_cast<size_t>(kind_)]; }

}  // namespace halvern::state::error
