// Filling transactions from the UTXO set and checking them against it.
#include "lib/state/state.hpp"
#include "quorvel-core/entry.hpp"
#include "types/authorization/signing.hpp"
#include "types/error.hpp"
#include "types/error/utreexo.hpp"
#include "types/util/hexstr.hpp"

namespace halvern::state {

using error::db;
using halvern_types::transaction::get_value;
namespace content = halvern_types::transaction::output::content;

namespace {

// Compares with the room left before adding, so the test itself cannot wrap and `sum` is unchanged
// on a throw. With `sum` at UINT64_MAX - 5, a value of 5 fits and 6 is refused.
void add_checked(uint64_t& sum, uint64_t value) {
  if (value > UINT64_MAX - sum)
    throw Error::transparent(Error::Kind::AmountOverflow, halvern_types::error::AmountOverflow());
  sum += value;
}

// Whether the game's deposit-address parser takes `account` back as itself.
bool valid_account(const content::AccountKey& account) {
  auto parsed = quorvel_core::entry::deposit_player("qrvl:" + halvern_types::util::to_hex(account));
  return parsed && *parsed == account;
}

}  // namespace

// Looks up the outputs in input order, so `spent_utxos[i]` belongs to `inputs[i]`; the validation
// below pairs them by index. The first input without an unspent output ends the fill with an error
// naming it, whether that output was spent or never existed.
FilledTransaction State::fill_transaction(const Txn& txn, const Transaction& transaction) const {
  FilledTransaction filled{.transaction = transaction, .spent_utxos = {}};
  filled.spent_utxos.reserve(transaction.inputs.size());
  for (const auto& [outpoint, leaf] : transaction.inputs) {
    auto output = db([&] { return dbs_.utxos.try_get(txn, OutPointKey(outpoint)); });
    if (!output) throw Error::no_utxo(outpoint);
    filled.spent_utxos.push_back(std::move(*output));
  }
  return filled;
}

// Only attaches the spent outputs: the authorizations are carried over unchecked.
Authorized<FilledTransaction> State::fill_authorized_transaction(const Txn& txn,
                                                                 Authorized<Transaction> transaction) const {
  FilledTransaction filled = fill_transaction(txn, transaction.transaction);
  return {std::move(filled), std::move(transaction.authorizations)};
}

// Returns the fee, the input value less the output value. Leaf hashes are checked first, then the
// inputs, the outputs and finally the balance, so a transaction with several faults reports the
// earliest.
uint64_t State::validate_filled_transaction(const FilledTransaction& transaction) const {
  const auto inputs = transaction.inputs();
  for (const auto& [input, spent] : inputs) {
    // The leaf stated in the input is what an accumulator proof is made for, so it must match the
    // hash of the output actually stored at that outpoint.
    const auto computed =
        halvern_types::transaction::output::leaf_hash(halvern_types::transaction::output::PointedOutputRef{input.first, spent});
    if (computed != input.second) throw Error::utxo_hash_mismatch(computed, input.first, input.second);
  }
  uint64_t value_in = 0;
  for (size_t i = 0; i < transaction.spent_utxos.size(); ++i) {
    const Output& spent = transaction.spent_utxos[i];
    if (std::holds_alternative<content::Withdrawal>(spent.content))
      throw Error::spend_withdrawal_output(transaction.transaction.inputs.at(i).first);
    add_checked(value_in, get_value(spent));
  }
  uint64_t value_out = 0;
  for (const Output& output : transaction.transaction.outputs) {
    if (const auto* deposit = std::get_if<content::GameDeposit>(&output.content)) {
      // Runs before the address check, so a zero deposit that also carries an address is reported
      // as a zero value.
      if (deposit->value == 0) throw Error(Error::Kind::GameDepositZeroValue);
      if (output.address != Address{}) throw Error(Error::Kind::GameDepositAddress);
      if (!valid_account(deposit->account)) throw Error(Error::Kind::GameDepositAccount);
    }
    add_checked(value_out, get_value(output));
  }
  // Must precede the subtraction, which would wrap on unsigned values. Equal sums pass and give a
  // fee of 0.
  if (value_in < value_out) throw Error(Error::Kind::NotEnoughValueIn);
  return value_in - value_out;
}

uint64_t State::validate_transaction(const Txn& txn, BatchKey key, const Authorized<Transaction>& transaction) const {
  const FilledTransaction filled = fill_transaction(txn, transaction.transaction);
  // Compares only as many pairs as both lists have, which keeps the indexing in range. A differing
  // count is not reported here but left to the verification below.
  const size_t paired = std::min(transaction.authorizations.size(), filled.spent_utxos.size());
  for (size_t i = 0; i < paired; ++i)
    if (halvern_types::transaction::get_address(transaction.authorizations[i]) != filled.spent_utxos[i].address)
      throw Error(Error::Kind::WrongPubKeyForAddress);
  // A transaction without inputs is refused here too: its empty batch does not verify, so
  // nobody can relay unsigned transactions.
  try {
    halvern_types::authorization::verify_authorized_transaction(key, transaction);
  } catch (const halvern_types::error::Authorization&) {
    throw Error(Error::Kind::Authorization);
  }
  // Value and content rules come last, so a wrong key or signature is reported ahead of them.
  return validate_filled_transaction(filled);
}

// Proves the leaves stated in the inputs against the accumulator as seen by `txn`, without looking
// up the outputs. An input whose leaf is not in the forest, such as one already spent, makes it
// throw.
void State::regenerate_proof(const Txn& txn, Transaction& transaction) const {
  const Accumulator accumulator = get_accumulator(txn);
  std::vector<halvern_types::NodeHash> targets;
  targets.reserve(transaction.inputs.size());
  for (const auto& [outpoint, leaf] : transaction.inputs) targets.push_back(halvern_types::NodeHash::some(leaf));
  try {
    // The assignment happens only once `prove` has returned, so a failure leaves the previous
    // proof in place.
    transaction.proof = accumulator.prove(targets);
  } catch (const halvern_types::error::Utreexo& e) {
    error::rethrow_transparent(Error::transparent(Error::Kind::Utreexo, e));
  }
}

}  // namespace halvern::state
