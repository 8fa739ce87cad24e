/*
 * Builds the chain state's errors. The factories turn their fields into strings, fill the text
 * pattern of the chosen kind, and return an exception that carries the text, the kind and a fault.
 * Names and faults are looked up with the kind's numeric value as index, so those tables must keep
 * the enum's order. The bundle-submitted error takes the same path with its own patterns and can
 * then be wrapped by the general error, which takes over its text and its fault. The two entry
 * points that take a bare kind first look at its pattern and end in a fatal call when it does not
 * suit them.
 */
#include "lib/state/error.hpp"

#include <array>
#include <string>

#include "platform/error/texts.hpp"

#include "types/util/hexstr.hpp"

namespace halvern::state::error {

namespace {

// Either side of a PrevSideHash may be empty, so absence gets a visible word of its own instead of
// leaving a gap in the sentence.
std::string option_text(const std::optional<BlockHash>& hash) {
  return hash ? "Some(" + hash->to_string() + ")" : "None";
}

using K = Error::Kind;

// Indexed by the numeric value of a Kind in misuse and kind_name, so an entry must sit at its
// enumerator's position: Db has the value 15 and is the sixteenth entry. The compile-time order
// check below reads kFaults and not this list, so keep the two in step by hand.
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

// The placeholders also classify the kinds. A pattern that is exactly "{}" marks a transparent
// kind, a pattern with "{}" inside a longer text needs a factory that supplies the fields, and a
// pattern without one can be built from the kind alone. Adding or removing a placeholder therefore
// changes which constructor accepts the kind. Values fill the placeholders from left to right, so
// the factories must pass them in the order of the text.
constexpr platform::TextTable<K, 41> kErrorTexts({
    {K::Authorization, "failed to verify authorization"},
    {K::GameHashMismatch, "the header's game state hash does not match the game after this block's L1 batches"},
    {K::GamePayoutsMismatch, "the coinbase does not end with exactly the game's cashout payouts"},
    {K::GameDepositsNotActive,
     "game deposit outputs are not active here (coin deposits have no activation height, or the L1 block named is "
     "below it)"},
    {K::GameDepositInCoinbase, "a coinbase output cannot be a game deposit"},
    {K::GameDepositZeroValue, "a game deposit output must have a value above zero"},
    {K::GameDepositAddress, "a game deposit output must have the all-zero address"},
    {K::GameDepositAccount, "a game deposit output's account is not a valid account key"},
    {K::GameDepositOverflow, "a game deposit would overflow the account's balance"},
    {K::AmountOverflow, "{}"},
    {K::AmountUnderflow, "{}"},
    {K::BodyTooLarge, "body too large"},
    {K::CanonicalEncode, "{}"},
    {K::ConnectWithdrawalBundleSubmitted, "{}"},
    {K::ComputeMerkleRoot, "{}"},
    {K::Db, "{}"},
    {K::IncompatibleVersion, "Incompatible DB version ({}). Please clear the DB (`{}`) and re-sync"},
    {K::InvalidBody, "invalid body: expected merkle root {}, but computed {}"},
    {K::InvalidHeader, "invalid header: {}"},
    {K::NoDepositBlock, "deposit block doesn't exist"},
    {K::NotEnoughFees, "total fees less than coinbase value"},
    {K::NoTip, "no tip"},
    {K::NoStxo, "stxo {} doesn't exist"},
    {K::NotEnoughValueIn, "value in is less than value out"},
    {K::NoUtxo, "utxo {} doesn't exist"},
    {K::SpendWithdrawalOutput, "withdrawal output {} cannot be spent by a transaction"},
    {K::NoWithdrawalBundleEventBlock, "Withdrawal bundle event block doesn't exist"},
    {K::PendingWithdrawalBundleUnknown, "pending withdrawal bundle {} unknown in withdrawal_bundles"},
    {K::Utreexo, "{}"},
    {K::UtreexoProofFailed, "Utreexo proof verification failed for tx {}"},
    {K::UtreexoRootsMismatch, "Computed Utreexo roots do not match the header roots"},
    {K::UtxoDoubleSpent, "utxo double spent"},
    {K::UtxoHashMismatch, "Computed Utxo hash ({}) for input ({}) does not match input hash ({})"},
    {K::TooManySigops, "too many sigops"},
    {K::UnexpectedWithdrawalBundleInsolvency,
     "protocol would be insolvent after confirming unexpected withdrawal bundle {} in {}; bundle outpoint {} already "
     "spent"},
    {K::UnknownWithdrawalBundle, "Unknown withdrawal bundle: {}"},
    {K::UnknownWithdrawalBundleConfirmed, "Unknown withdrawal bundle confirmed in {}: {}"},
    {K::UnknownWithdrawalBundleReconfirmed, "Unknown confirmed withdrawal bundle reconfirmed in {}: {}"},
    {K::WrongPubKeyForAddress, "wrong public key for address"},
    {K::WithdrawalBundle, "{}"},
    {K::WithdrawalBundleEventMismatch,
     "withdrawal bundle {} cannot take a {} event: its latest status is {} (set at height {})"},
});

// Whose fault each variant is, in the Kind order. Storage: our database. Stale: what the state at
// hand decides (a pushed transaction failing this way does not prove its sender wrong).
// RuleViolation: the data is invalid whatever the state.
using F = Fault;
// The kind is stored beside the fault only so that the order can be checked at compile time; the
// lookup itself goes by position.
struct FaultRow {
  K kind;
  F fault;
};
// A new Kind needs its enumerator, a name, a text and a row here, and the count 41 raised wherever
// it is written, all in one change.
constexpr FaultRow kFaults[] = {
    {K::Authorization, F::RuleViolation},
    {K::GameHashMismatch, F::RuleViolation},
    {K::GamePayoutsMismatch, F::RuleViolation},
    {K::GameDepositsNotActive, F::Stale},
    {K::GameDepositInCoinbase, F::RuleViolation},
    {K::GameDepositZeroValue, F::RuleViolation},
    {K::GameDepositAddress, F::RuleViolation},
    {K::GameDepositAccount, F::RuleViolation},
    {K::GameDepositOverflow, F::RuleViolation},
    {K::AmountOverflow, F::RuleViolation},
    {K::AmountUnderflow, F::RuleViolation},
    {K::BodyTooLarge, F::RuleViolation},
    {K::CanonicalEncode, F::RuleViolation},
    {K::ConnectWithdrawalBundleSubmitted, F::RuleViolation},  // or the wrapped error's fault
    {K::ComputeMerkleRoot, F::RuleViolation},
    {K::Db, F::Storage},
    {K::IncompatibleVersion, F::Storage},
    {K::InvalidBody, F::RuleViolation},
    {K::InvalidHeader, F::RuleViolation},
    {K::NoDepositBlock, F::Stale},
    {K::NotEnoughFees, F::RuleViolation},
    {K::NoTip, F::Stale},
    {K::NoStxo, F::Stale},
    {K::NotEnoughValueIn, F::RuleViolation},
    {K::NoUtxo, F::Stale},
    {K::SpendWithdrawalOutput, F::RuleViolation},
    {K::NoWithdrawalBundleEventBlock, F::Stale},
    {K::PendingWithdrawalBundleUnknown, F::Stale},
    {K::Utreexo, F::Stale},
    {K::UtreexoProofFailed, F::Stale},
    {K::UtreexoRootsMismatch, F::RuleViolation},
    {K::UtxoDoubleSpent, F::RuleViolation},
    {K::UtxoHashMismatch, F::Stale},
    {K::TooManySigops, F::RuleViolation},
    {K::UnexpectedWithdrawalBundleInsolvency, F::RuleViolation},
    {K::UnknownWithdrawalBundle, F::RuleViolation},
    {K::UnknownWithdrawalBundleConfirmed, F::RuleViolation},
    {K::UnknownWithdrawalBundleReconfirmed, F::RuleViolation},
    {K::WrongPubKeyForAddress, F::RuleViolation},
    {K::WithdrawalBundle, F::RuleViolation},
    {K::WithdrawalBundleEventMismatch, F::RuleViolation},
};

// The parameter is a reference to an array of exactly 41 rows, so a table with a row too many or
// too few does not compile, even before the order is looked at.
consteval bool follows_kind_order(const FaultRow (&rows)[41]) {
  // Row i must hold the kind whose value is i. If the rows for NoTip (21) and NoStxo (22) were
  // swapped, the loop would stop at i = 21 and the build would fail.
  for (std::size_t i = 0; i < 41; ++i)
    if (static_cast<std::size_t>(rows[i].kind) != i) return false;
  return true;
}
// This is what lets fault_of index the table directly. It proves the order of the rows, not that
// each fault is the right one; the unit test lists the expected faults.
static_assert(follows_kind_order(kFaults), "rows must follow the Kind order");

using CK = ConnectWithdrawalBundleSubmitted::Kind;

// NoUtxo and PendingWithdrawalBundleUnknown show the wrapped record's text.
constexpr platform::TextTable<CK, 9> kSubmittedTexts({
    {CK::ConfirmedResubmitted, "confirmed withdrawal bundle {} resubmitted in {}"},
    {CK::Db, "{}"},
    {CK::DroppedPending, "dropped withdrawal bundle {} marked as pending in withdrawal_bundles"},
    {CK::NoUtxo, "{}"},
    {CK::PendingWithdrawalBundleUnknown, "{}"},
    {CK::Resubmitted, "withdrawal bundle {} submitted in {} resubmitted in {}"},
    {CK::UnknownConfirmedFailed, "unknown confirmed withdrawal bundle {} marked as failed in {}"},
    {CK::UnknownDropped, "unknown withdrawal bundle {} marked as dropped in {}"},
    {CK::UnknownPending, "unknown withdrawal bundle {} marked as pending in {}"},
});

// Keys for the two header sentences, one for each alternative of InvalidHeader::detail. The result
// becomes the field of the "invalid header: {}" pattern, which is why these texts have no such
// prefix.
enum class HeaderText { BlockHashMismatch, PrevSideHash };
constexpr platform::TextTable<HeaderText, 2> kHeaderTexts({
    {HeaderText::BlockHashMismatch, "expected block hash {}, but computed {}"},
    {HeaderText::PrevSideHash, "expected previous sidechain block hash {}, but received {}"},
});

// Reports a programming mistake, not a chain failure. Calling Error(K::NoUtxo), for example,
// reports "chain-state error variant NoUtxo needs its fields".
[[noreturn]] void misuse(K kind, std::string_view what) {
  platform::fatal("chain-state error variant " + std::string(kNames[static_cast<size_t>(kind)]) + " " +
                  std::string(what));
}

}  // namespace

// Picks the sentence by the alternative held in the variant.
std::string InvalidHeader::to_string() const {
  if (const auto* mismatch = std::get_if<BlockHashMismatch>(&detail))
    return kHeaderTexts.format(HeaderText::BlockHashMismatch,
                               {mismatch->expected.to_string(), mismatch->computed.to_string()});
  // With two alternatives, failing the first test leaves only this one. A third alternative would
  // need its own branch, or std::get would throw std::bad_variant_access here.
  const auto& prev = std::get<PrevSideHash>(detail);
  return kHeaderTexts.format(HeaderText::PrevSideHash, {option_text(prev.expected), option_text(prev.received)});
}

// Uses the same pattern as Error::no_utxo, so the record and the full error read alike for the
// same outpoint.
std::string NoUtxo::to_string() const { return kErrorTexts.format(K::NoUtxo, {outpoint.to_string()}); }

std::string PendingWithdrawalBundleUnknown::to_string() const {
  return kErrorTexts.format(K::PendingWithdrawalBundleUnknown, {m6id.to_string()});
}

// --- ConnectWithdrawalBundleSubmitted ---

using CWBS = ConnectWithdrawalBundleSubmitted;

// The values are views, often of temporary strings made in the caller's argument list. Those live
// until the end of the caller's full expression, so the text must be formatted within this call
// and the list must not be kept.
CWBS CWBS::make(Kind kind, std::initializer_list<std::string_view> values) {
  return CWBS(kind, kSubmittedTexts.format(kind, values));
}

// The event block is the first parameter but the second placeholder, so the order is turned round
// here.
CWBS CWBS::confirmed_resubmitted(const MainBlockHash& event_block_hash, const M6id& m6id) {
  return make(Kind::ConfirmedResubmitted, {m6id.to_string(), event_block_hash.to_string()});
}
// Bypasses the pattern table: the storage error's text is taken over as it stands and the
// Transparent tag goes to the base class.
CWBS CWBS::db(const platform::Error& inner) { return CWBS(Kind::Db, Transparent{}, inner.text()); }
// Does not follow the general table for kinds of the same name. NoUtxo is Stale there but a
// RuleViolation here, because the failure comes from an event inside a block.
Fault CWBS::fault() const noexcept { return kind_ == Kind::Db ? Fault::Storage : Fault::RuleViolation; }
CWBS CWBS::dropped_pending(const M6id& m6id) { return make(Kind::DroppedPending, {m6id.to_string()}); }
// The record's text is the whole message, yet the error is built without the Transparent tag,
// unlike db: the record is not an exception and has no cause to show.
CWBS CWBS::no_utxo(const NoUtxo& inner) { return make(Kind::NoUtxo, {inner.to_string()}); }
CWBS CWBS::pending_withdrawal_bundle_unknown(const PendingWithdrawalBundleUnknown& inner) {
  return make(Kind::PendingWithdrawalBundleUnknown, {inner.to_string()});
}
// The text names the earlier submission height before the block of the new event, so height 12
// gives "submitted in 12 resubmitted in" followed by the event block's hash.
CWBS CWBS::resubmitted(const MainBlockHash& event_block_hash, const M6id& m6id, uint32_t submitted_block_height) {
  return make(Kind::Resubmitted,
              {m6id.to_string(), std::to_string(submitted_block_height), event_block_hash.to_string()});
}
CWBS CWBS::unknown_confirmed_failed(const M6id& m6id, uint32_t failed_block_height) {
  return make(Kind::UnknownConfirmedFailed, {m6id.to_string(), std::to_string(failed_block_height)});
}
CWBS CWBS::unknown_dropped(const M6id& m6id, uint32_t dropped_block_height) {
  return make(Kind::UnknownDropped, {m6id.to_string(), std::to_string(dropped_block_height)});
}
CWBS CWBS::unknown_pending(const M6id& m6id, uint32_t pending_block_height) {
  return make(Kind::UnknownPending, {m6id.to_string(), std::to_string(pending_block_height)});
}

// --- Error ---

Error Error::make(Kind kind, std::initializer_list<std::string_view> values) {
  // The two-argument constructor takes the fault from the kind's row, so errors with fields cannot
  // choose another one.
  return Error(kind, kErrorTexts.format(kind, values));
}

// The pattern itself becomes the message, unformatted, which is right only when it has no
// placeholder.
Error::Error(Kind kind) : platform::Error(std::string(kErrorTexts.pattern(kind))), kind_(kind), fault_(fault_of(kind)) {
  // Without this check a message could show a bare "{}". Transparent kinds are stopped here too,
  // since their whole pattern is a placeholder.
  if (kErrorTexts.pattern(kind).find("{}") != std::string_view::npos) misuse(kind, "needs its fields");
}

// Copies only the inner error's text and fault; the inner exception's own cause is not attached
// here, so the throw has to nest it.
Error Error::transparent(Kind kind, const std::exception& inner) {
  // Compares the whole pattern, so InvalidHeader with "invalid header: {}" is refused although it
  // has a single field.
  if (kErrorTexts.pattern(kind) != "{}") misuse(kind, "is not transparent");
  const auto* own = dynamic_cast<const platform::Error*>(&inner);
  // Goes by the dynamic type of the inner error and not by the kind argument, so a
  // bundle-submitted error keeps its own fault under any transparent kind.
  const auto* submitted = dynamic_cast<const ConnectWithdrawalBundleSubmitted*>(&inner);
  // A storage failure while applying a submitted bundle thus stays Storage, where the row for
  // ConnectWithdrawalBundleSubmitted alone would say RuleViolation and blame the block.
  const Fault fault = submitted ? submitted->fault() : fault_of(kind);
  return Error(kind, Transparent{}, own ? own->text() : std::string(inner.what()), fault);
}

// There is no bounds check, so the value must be a real enumerator, 0 to 40.
Fault Error::fault_of(Kind kind) noexcept { return kFaults[static_cast<size_t>(kind)].fault; }

Error Error::incompatible_version(halvern_types::Version version, std::filesystem::path db_path) {
  // The text must be built before the path is moved into the error below; afterwards db_path no
  // longer reliably holds it.
  Error e = make(K::IncompatibleVersion, {version.to_string(), db_path.string()});
  e.version_ = version;
  e.db_path_ = std::move(db_path);
  return e;
}

Error Error::invalid_body(const MerkleRoot& expected, const MerkleRoot& computed) {
  return make(K::InvalidBody, {expected.to_string(), computed.to_string()});
}

Error Error::invalid_header(InvalidHeader inner) {
  // Same order as above: render the record first, then move it into the error for callers that
  // want the hashes.
  Error e = make(K::InvalidHeader, {inner.to_string()});
  e.invalid_header_ = std::move(inner);
  return e;
}

Error Error::no_stxo(const OutPoint& outpoint) {
  Error e = make(K::NoStxo, {outpoint.to_string()});
  // Stored besides the text so that a caller can read the outpoint without parsing the message.
  e.outpoint_ = outpoint;
  return e;
}

Error Error::no_utxo(const OutPoint& outpoint) {
  Error e = make(K::NoUtxo, {outpoint.to_string()});
  e.outpoint_ = outpoint;
  return e;
}

Error Error::spend_withdrawal_output(const OutPoint& outpoint) {
  Error e = make(K::SpendWithdrawalOutput, {outpoint.to_string()});
  e.outpoint_ = outpoint;
  return e;
}

Error Error::pending_withdrawal_bundle_unknown(const M6id& m6id) {
  return make(K::PendingWithdrawalBundleUnknown, {m6id.to_string()});
}

Error Error::utreexo_proof_failed(const Txid& txid) { return make(K::UtreexoProofFailed, {txid.to_string()}); }

// The computed hash is named first and the hash from the input last. Swapping the two would still
// compile, as both have the same type.
Error Error::utxo_hash_mismatch(const halvern_types::hashes::Hash& computed, const OutPoint& outpoint,
                                const halvern_types::hashes::Hash& input_hash) {
  Error e = make(K::UtxoHashMismatch, {halvern_types::util::to_hex(computed), outpoint.to_string(),
                                       halvern_types::util::to_hex(input_hash)});
  e.outpoint_ = outpoint;
  return e;
}

Error Error::unexpected_withdrawal_bundle_insolvency(const MainBlockHash& event_block_hash, const M6id& m6id,
                                                     const OutPoint& outpoint) {
  // The bundle comes before the block in this text, while the two confirmed and reconfirmed texts
  // below name the block first.
  Error e = make(K::UnexpectedWithdrawalBundleInsolvency,
                 {m6id.to_string(), event_block_hash.to_string(), outpoint.to_string()});
  e.outpoint_ = outpoint;
  return e;
}

Error Error::unknown_withdrawal_bundle(const M6id& m6id) { return make(K::UnknownWithdrawalBundle, {m6id.to_string()}); }

Error Error::unknown_withdrawal_bundle_confirmed(const MainBlockHash& event_block_hash, const M6id& m6id) {
  return make(K::UnknownWithdrawalBundleConfirmed, {event_block_hash.to_string(), m6id.to_string()});
}

Error Error::unknown_withdrawal_bundle_reconfirmed(const MainBlockHash& event_block_hash, const M6id& m6id) {
  return make(K::UnknownWithdrawalBundleReconfirmed, {event_block_hash.to_string(), m6id.to_string()});
}

Error Error::withdrawal_bundle_event_mismatch(const M6id& m6id, halvern_types::WithdrawalBundleEventStatus event,
                                              halvern_types::WithdrawalBundleStatus latest, uint32_t latest_height) {
  // The fields are the bundle, the refused event, the status it conflicts with and the height of
  // that status, for example "Confirmed", "Pending" and 7.
  return make(K::WithdrawalBundleEventMismatch, {m6id.to_string(), halvern_types::to_string(event),
                                                 halvern_types::to_string(latest), std::to_string(latest_height)});
}

// The view points at a string literal, so it stays valid after the error is gone.
std::string_view Error::kind_name() const noexcept { return kNames[static_cast<size_t>(kind_)]; }

}  // namespace halvern::state::error
