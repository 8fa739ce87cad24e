/*
 * Reads and updates the wallet's records of unspent and spent outputs and sums them into a
 * balance. A changing method puts its whole batch into one write transaction and commits last,
 * while a reading method works on one snapshot of the store.
 */
#include "lib/wallet/state.hpp"

namespace halvern::wallet {

Utxos Wallet::get_utxos() const {
  auto txn = begin_read(state_->env);
  Utxos out;
  db([&] {
    for (const auto& [key, output] : state_->utxos.iter(txn)) out.emplace(key.to_outpoint(), output);
  });
  return out;
}

void Wallet::put_utxos(const Utxos& utxos) const {
  auto txn = begin_write(state_->env);
  db([&] {
    for (const auto& [outpoint, output] : utxos) state_->utxos.put(txn, OutPointKey(outpoint), output);
  });
  commit(txn);
}

void Wallet::spend_utxos(std::span<const std::pair<OutPoint, InPoint>> spent) const {
  const State& s = *state_;
  auto txn = begin_write(s.env);
  db([&] {
    for (const auto& [outpoint, inpoint] : spent) {
      const OutPointKey key(outpoint);
      // An outpoint listed twice is moved once, with its first in-point: the second lookup already
      // sees the deletion made below in this transaction.
      auto output = s.utxos.try_get(txn, key);
      if (!output) continue;
      s.utxos.del(txn, key);
      s.stxos.put(txn, key, SpentOutput{std::move(*output), inpoint});
    }
  });
  commit(txn);
}

void Wallet::delete_utxos(std::span<const OutPoint> outpoints) const {
  const State& s = *state_;
  auto txn = begin_write(s.env);
  const bool deleted = db([&] {
    bool any = false;
    // `|=` evaluates its right side each time, so the deletions go on after the first hit; `||`
    // would stop there.
    for (const auto& outpoint : outpoints) any |= s.utxos.del(txn, OutPointKey(outpoint));
    return any;
  });
  commit(txn);
  // Watchers hear of every non-empty call, also when none of its outpoints was recorded (a
  // deletion itself notifies them through the commit).
  if (!outpoints.empty() && !deleted) s.changes.notify();
}

Balance Wallet::get_balance() const {
  auto txn = begin_read(state_->env);
  Balance balance;
  db([&] {
    for (const auto& [key, output] : state_->utxos.iter(txn)) {
      const Amount amount = halvern_types::transaction::get_value(output);
      // The available sum never exceeds the total, so an overflow shows here first.
      balance.total_sats = add_amounts(balance.total_sats, amount);
      if (!std::holds_alternative<halvern_types::transaction::output::content::Withdrawal>(output.content))
        balance.available_sats = add_amounts(balance.available_sats, amount);
    }
  });
  return balance;
}

}  // namespace halvern::wallet
