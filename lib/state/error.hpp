// The chain state's error: every chain-state operation reports `Error`, with one `Kind` per
// variant in a fixed order and a fixed display text per variant (the tables in error.cpp). The
// smaller records that some variants wrap (`InvalidHeader`, `NoUtxo`, `PendingWithdrawalBundleUnknown`,
// `ConnectWithdrawalBundleSubmitted`) live here too.
//
// Transparent variants (AmountOverflow, AmountUnderflow, CanonicalEncode,
// ConnectWithdrawalBundleSubmitted, ComputeMerkleRoot, Db, Utreexo, WithdrawalBundle) show the
// wrapped error's text and are thrown nested over that error's own cause (see
// `rethrow_transparent`), so a rendered chain never repeats a text. Every other variant has no cause.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <variant>

#include "lib/state/fault.hpp"
#include "lib/util/db/error.hpp"
#include "platform/error/nest.hpp"
#include "platform/bitcoin/hashes.hpp"
#include "platform/error/error.hpp"
#include "types/hashes.hpp"
#include "types/transaction/outpoint.hpp"
#include "types/version.hpp"
#include "types/withdrawal_bundle_event.hpp"
#include "types/withdrawal_bundle_status.hpp"

namespace halvern::state::error {

using halvern_types::hashes::BlockHash;
using halvern_types::hashes::M6id;
using halvern_types::hashes::MerkleRoot;
using halvern_types::hashes::Txid;
using halvern_types::transaction::outpoint::OutPoint;
using MainBlockHash = platform::bitcoin::BlockHash;

// A header that does not fit the chain state's tip.
struct InvalidHeader {
  struct BlockHashMismatch {
    BlockHash expected, computed;
  };
  // Each hash shows as Some(<hex>) or None.
  struct PrevSideHash {
    std::optional<BlockHash> expected, received;
  };
  std::variant<BlockHashMismatch, PrevSideHash> detail;

  std::string to_string() const;
};

// A spent or unknown output.
struct NoUtxo {
  OutPoint outpoint;
  std::string to_string() const;
};

// A pending bundle missing from the bundle table.
struct PendingWithdrawalBundleUnknown {
  M6id m6id;
  std::string to_string() const;
};

// The failures of applying a mainchain "bundle submitted" event. `Db` is transparent over the
// storage error; no other variant has a cause. `Db` is a Storage fault, every other variant a
// RuleViolation (the block that carries the event is invalid).
class ConnectWithdrawalBundleSubmitted : public platform::Error {
 public:
  enum class Kind {
    ConfirmedResubmitted,
    Db,  // transparent
    DroppedPending,
    NoUtxo,
    PendingWithdrawalBundleUnknown,
    Resubmitted,
    UnknownConfirmedFailed,
    UnknownDropped,
    UnknownPending,
  };

  static ConnectWithdrawalBundleSubmitted confirmed_resubmitted(const MainBlockHash& event_block_hash,
                                                                const M6id& m6id);
  // To be thrown nested over the storage error's cause (see rethrow_transparent).
  static ConnectWithdrawalBundleSubmitted db(const platform::Error& inner);
  static ConnectWithdrawalBundleSubmitted dropped_pending(const M6id& m6id);
  static ConnectWithdrawalBundleSubmitted no_utxo(const NoUtxo& inner);
  static ConnectWithdrawalBundleSubmitted pending_withdrawal_bundle_unknown(
      const PendingWithdrawalBundleUnknown& inner);
  static ConnectWithdrawalBundleSubmitted resubmitted(const MainBlockHash& event_block_hash, const M6id& m6id,
                                                      uint32_t submitted_block_height);
  static ConnectWithdrawalBundleSubmitted unknown_confirmed_failed(const M6id& m6id, uint32_t failed_block_height);
  static ConnectWithdrawalBundleSubmitted unknown_dropped(const M6id& m6id, uint32_t dropped_block_height);
  static ConnectWithdrawalBundleSubmitted unknown_pending(const M6id& m6id, uint32_t pending_block_height);

  Kind kind() const noexcept { return kind_; }
  Fault fault() const noexcept;

 private:
  static ConnectWithdrawalBundleSubmitted make(Kind kind, std::initializer_list<std::string_view> values);
  ConnectWithdrawalBundleSubmitted(Kind kind, std::string text) : platform::Error(std::move(text)), kind_(kind) {}
  ConnectWithdrawalBundleSubmitted(Kind kind, Transparent, std::string inner_text)
      : platform::Error(Transparent{}, std::move(inner_text)), kind_(kind) {}
  Kind kind_;
};

class Error : public platform::Error {
 public:
  enum class Kind {
    Authorization,
    GameHashMismatch,
    GamePayoutsMismatch,
    GameDepositsNotActive,
    GameDepositInCoinbase,
    GameDepositZeroValue,
    GameDepositAddress,
    GameDepositAccount,
    GameDepositOverflow,
    AmountOverflow,  // transparent
    AmountUnderflow,  // transparent
    BodyTooLarge,
    CanonicalEncode,  // transparent
    ConnectWithdrawalBundleSubmitted,  // transparent
    ComputeMerkleRoot,  // transparent
    Db,  // transparent
    IncompatibleVersion,
    InvalidBody,
    InvalidHeader,
    NoDepositBlock,
    NotEnoughFees,
    NoTip,
    NoStxo,
    NotEnoughValueIn,
    NoUtxo,
    SpendWithdrawalOutput,
    NoWithdrawalBundleEventBlock,
    PendingWithdrawalBundleUnknown,
    Utreexo,  // transparent
    UtreexoProofFailed,
    UtreexoRootsMismatch,
    UtxoDoubleSpent,
    UtxoHashMismatch,
    TooManySigops,
    UnexpectedWithdrawalBundleInsolvency,
    UnknownWithdrawalBundle,
    UnknownWithdrawalBundleConfirmed,
    UnknownWithdrawalBundleReconfirmed,
    WrongPubKeyForAddress,
    WithdrawalBundle,  // transparent
    WithdrawalBundleEventMismatch,
  };

  // A variant without fields (Authorization, the game variants, BodyTooLarge, NoDepositBlock,
  // NotEnoughFees, NoTip, NotEnoughValueIn, NoWithdrawalBundleEventBlock, UtreexoRootsMismatch,
  // UtxoDoubleSpent, TooManySigops, WrongPubKeyForAddress). Any other kind is a broken invariant.
  explicit Error(Kind kind);

  // Transparent variants over `inner` (AmountOverflow, AmountUnderflow, CanonicalEncode,
  // ConnectWithdrawalBundleSubmitted, ComputeMerkleRoot, Db, Utreexo, WithdrawalBundle); to be
  // thrown with rethrow_transparent.
  static Error transparent(Kind kind, const std::exception& inner);
  static Error incompatible_version(halvern_types::Version version, std::filesystem::path db_path);
  static Error invalid_body(const MerkleRoot& expected, const MerkleRoot& computed);
  static Error invalid_header(InvalidHeader inner);
  static Error no_stxo(const OutPoint& outpoint);
  static Error no_utxo(const OutPoint& outpoint);
  static Error spend_withdrawal_output(const OutPoint& outpoint);
  static Error pending_withdrawal_bundle_unknown(const M6id& m6id);
  static Error utreexo_proof_failed(const Txid& txid);
  static Error utxo_hash_mismatch(const halvern_types::hashes::Hash& computed, const OutPoint& outpoint,
                                  const halvern_types::hashes::Hash& input_hash);
  static Error unexpected_withdrawal_bundle_insolvency(const MainBlockHash& event_block_hash, const M6id& m6id,
                                                       const OutPoint& outpoint);
  static Error unknown_withdrawal_bundle(const M6id& m6id);
  static Error unknown_withdrawal_bundle_confirmed(const MainBlockHash& event_block_hash, const M6id& m6id);
  static Error unknown_withdrawal_bundle_reconfirmed(const MainBlockHash& event_block_hash, const M6id& m6id);
  // A mainchain event that cannot follow the bundle's latest status (a confirmation of a
  // bundle that is pending, dropped or failed; a failure of one that is pending, dropped or
  // confirmed): the block that carries it is invalid.
  static Error withdrawal_bundle_event_mismatch(const M6id& m6id, halvern_types::WithdrawalBundleEventStatus event,
                                                halvern_types::WithdrawalBundleStatus latest, uint32_t latest_height);

  Kind kind() const noexcept { return kind_; }
  // Whose fault the failure is, fixed where it is thrown: the variant's row of the table beside
  // the texts, except that ConnectWithdrawalBundleSubmitted takes the fault of the error it wraps.
  Fault fault() const noexcept { return fault_; }
  // The variant's row of that table.
  static Fault fault_of(Kind kind) noexcept;
  // The outpoint of NoStxo, NoUtxo, SpendWithdrawalOutput, UtxoHashMismatch and
  // UnexpectedWithdrawalBundleInsolvency.
  const std::optional<OutPoint>& outpoint() const noexcept { return outpoint_; }
  // InvalidHeader's record.
  const std::optional<InvalidHeader>& invalid_header() const noexcept { return invalid_header_; }
  // IncompatibleVersion: the stored version and the environment's directory.
  const std::optional<halvern_types::Version>& version() const noexcept { return version_; }
  const std::filesystem::path& db_path() const noexcept { return db_path_; }
  // The variant's name, as debug output shows it.
  std::string_view kind_name() const noexcept;

 private:
  static Error make(Kind kind, std::initializer_list<std::string_view> values);
  Error(Kind kind, std::string text) : platform::Error(std::move(text)), kind_(kind), fault_(fault_of(kind)) {}
  Error(Kind kind, Transparent, std::string inner_text, Fault fault)
      : platform::Error(Transparent{}, std::move(inner_text)), kind_(kind), fault_(fault) {}

  Kind kind_;
  Fault fault_;
  std::optional<OutPoint> outpoint_;
  std::optional<InvalidHeader> invalid_header_;
  std::optional<halvern_types::Version> version_;
  std::filesystem::path db_path_;
};

// Transparent wrappers are thrown with platform::rethrow_transparent.
using platform::rethrow_transparent;

// Runs `f`; a storage failure of the typed database layer becomes `Db`, transparent over it.
template <class F>
decltype(auto) db(F&& f) {
  return platform::converted<util::db::Error>(std::forward<F>(f), [](const util::db::Error& e) {
    return Error::transparent(Error::Kind::Db, e);
  });
}

}  // namespace halvern::state::error

namespace halvern::state {
using error::Error;
}  // namespace halvern::state
