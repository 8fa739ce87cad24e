/*
 * Turns the wallet's stored coins into transactions: transfers, withdrawals and game deposits.
 * Each builder adds up what it must cover, has `select_coins` pick coins for it, attaches them
 * with an accumulator proof through `add_inputs`, and appends the outputs, change last. The fee
 * has no output of its own; it is what the inputs hold beyond the outputs. New addresses are taken
 * after selection and proof have succeeded, so a failure there uses none up. Selection only reads
 * the database, so the next build can pick the same coins again.
 */
#include <tbb/parallel_sort.h>

#include "lib/wallet/state.hpp"
#include "platform/log/log.hpp"

namespace halvern::wallet {

namespace {

namespace content = halvern_types::transaction::output::content;
using halvern_types::transaction::output::PointedOutputRef;

// The inputs (outpoint, leaf hash) of the chosen coins in their map's order, and their proof.
// Throws Utreexo.
void add_inputs(Transaction& tx, const Accumulator& accumulator, const Utxos& coins) {
  // Leaves and inputs are filled in the same loop because the proof is made for the leaves in
  // input order. An input carries the leaf hash, while the accumulator is asked about the node
  // hash.
  std::vector<halvern_types::NodeHash> leaves;
  leaves.reserve(coins.size());
  tx.inputs.reserve(coins.size());
  for (const auto& [outpoint, output] : coins) {
    const PointedOutputRef pointed{outpoint, output};
    tx.inputs.emplace_back(outpoint, halvern_types::transaction::output::leaf_hash(pointed));
    leaves.push_back(halvern_types::transaction::output::node_hash(pointed));
  }
  try {
    tx.proof = accumulator.prove(leaves);
  } catch (const platform::Error& e) {
    rethrow_transparent(Error::utreexo(e));
  }
}

Output value_output(const Address& address, Amount value) { return Output{address, content::Content(value)}; }

// total - a - b - …; the selection covers the sum, so this never goes below zero.
Amount change_of(Amount total, std::initializer_list<Amount> spent) {
  for (Amount a : spent) total -= a;
  return total;
}

}  // namespace

// Picks coins smallest first until their total exceeds the amount; if they run out, a total equal
// to the amount is still enough. With coins 3, 4 and 50 and an amount of 6, it takes 3 and 4 and
// stops at 7. An amount of 0 still takes the smallest coin, and with no coins it gives an empty
// selection.
Selection Wallet::select_coins(Amount amount) const {
  std::vector<std::pair<OutPointKey, Output>> utxos;
  {
    auto txn = begin_read(state_->env);
    db([&] {
      for (auto& item : state_->utxos.iter(txn)) utxos.push_back(std::move(item));
    });
  }
  // The coins' amounts with their positions, sorted: the outputs themselves stay in place.
  std::vector<std::pair<Amount, size_t>> order;
  order.reserve(utxos.size());
  for (size_t i = 0; i < utxos.size(); ++i) order.emplace_back(halvern_types::transaction::get_value(utxos[i].second), i);
  // Only amounts are compared and the sort is not stable, so which of several equal coins is taken
  // first is not fixed.
  tbb::parallel_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  Selection selection;
  for (const auto& [value, i] : order) {
    // A reference, so that the output can be moved out below; each position occurs once in
    // `order`, so none is moved twice.
    auto& [key, output] = utxos[i];
    // Withdrawals are never spent by the wallet's builders.
    if (std::holds_alternative<content::Withdrawal>(output.content)) continue;
    // The test is strict and comes before the addition: a total equal to the amount still
    // takes one more coin.
    if (selection.total > amount) break;
    selection.total = add_amounts(selection.total, value);
    selection.coins.emplace(key.to_outpoint(), std::move(output));
  }
  if (selection.total < amount) throw Error::not_enough_funds();
  return selection;
}

Transaction Wallet::create_transaction(const Accumulator& accumulator, const Address& address, Amount value,
                                       Amount fee) const {
  return create_transaction_many(accumulator, {{address, value}}, fee);
}

Transaction Wallet::create_transaction_many(const Accumulator& accumulator, const std::map<Address, Amount>& dests,
                                            Amount fee) const {
  if (dests.empty()) throw Error::no_transfer_destination();
  Amount sent = 0;
  for (const auto& [address, value] : dests) sent = add_amounts(sent, value);
  const Amount needed = add_amounts(sent, fee);
  Selection selection = select_coins(needed);
  const Amount change = change_of(selection.total, {sent, fee});

  Transaction tx;
  add_inputs(tx, accumulator, selection.coins);
  for (const auto& [address, value] : dests) tx.outputs.push_back(value_output(address, value));
  tx.outputs.push_back(value_output(get_new_address(), change));
  return tx;
}

Transaction Wallet::create_withdrawal(const Accumulator& accumulator, const platform::bitcoin::Address& main_address,
                                      Amount value, Amount main_fee, Amount fee) const {
  if (platform::log::enabled(platform::log::Level::Trace, "halvern::wallet")) {
    platform::log::trace("halvern::wallet", "Creating withdrawal",
                         {{"accumulator", fmt::format("Accumulator {{ num_leaves: {} }}", accumulator.num_leaves())},
                          {"fee", fee},
                          {"main_address", main_address.to_string()},
                          {"main_fee", main_fee},
                          {"value", value}});
  }
  const Amount needed = add_amounts(add_amounts(value, fee), main_fee);
  Selection selection = select_coins(needed);
  const Amount change = change_of(selection.total, {value, fee, main_fee});

  Transaction tx;
  add_inputs(tx, accumulator, selection.coins);
  // Separate statements fix the order: the withdrawal gets the first new address, the change the
  // next.
  const Address withdrawal_address = get_new_address();
  const Address change_address = get_new_address();
  tx.outputs.push_back(Output{withdrawal_address, content::Content(content::Withdrawal{value, main_fee, main_address})});
  tx.outputs.push_back(value_output(change_address, change));
  return tx;
}

Transaction Wallet::create_game_fund(const Accumulator& accumulator, const AccountKey& account, Amount amount,
                                     Amount fee) const {
  const Amount needed = add_amounts(amount, fee);
  Selection selection = select_coins(needed);
  const Amount change = change_of(selection.total, {amount, fee});

  Transaction tx;
  add_inputs(tx, accumulator, selection.coins);
  // The output's address is left at its default; the account is named in the content instead.
  tx.outputs.push_back(Output{Address(), content::Content(content::GameDeposit{amount, account})});
  // Unlike the other builders, this one leaves out a change of 0 and then takes no address either.
  if (change > 0) tx.outputs.push_back(value_output(get_new_address(), change));
  return tx;
}

}  // namespace halvern::wallet
