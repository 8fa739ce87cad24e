/*
 * Converts between authorized transactions and a flat block body, and derives a body's inputs,
 * game deposits, coinbase value and created outputs. An authorization carries no transaction
 * index: its owner is found only by counting inputs from the start. Transactions and
 * authorizations must therefore keep matching orders, and a change to one list needs the same
 * change in the other.
 */
#include "types/block/body.hpp"

#include "platform/error/error.hpp"
#include "types/error.hpp"

namespace halvern_types::block::body {

// Copies its input without comparing authorization and input counts; a mismatch comes to light in
// verify_authorizations or authorized_transactions.
Body Body::make(std::span<const Authorized<Transaction>> transactions, Coinbase coinbase) {
  Body body;
  body.coinbase = std::move(coinbase);
  size_t total = 0;
  for (const auto& t : transactions) total += t.authorizations.size();
  body.transactions.reserve(transactions.size());
  body.authorizations.reserve(total);
  for (const auto& t : transactions) {
    body.transactions.push_back(t.transaction);
    body.authorizations.insert(body.authorizations.end(), t.authorizations.begin(),
                               t.authorizations.end());
  }
  return body;
}

std::vector<Authorized<Transaction>> Body::authorized_transactions() const {
  std::vector<Authorized<Transaction>> out;
  out.reserve(transactions.size());
  size_t cursor = 0;
  for (const Transaction& tx : transactions) {
    const size_t n = tx.inputs.size();
    // `cursor` never passes the list's size, so the subtraction cannot wrap. With 2, 0 and 3
    // inputs it goes 0, 2, 2, 5, and the second transaction gets an empty list.
    if (authorizations.size() - cursor < n)
      platform::fatal("a body should hold an authorization for every input");
    const auto first = authorizations.begin() + static_cast<ptrdiff_t>(cursor);
    out.push_back({tx, {first, first + static_cast<ptrdiff_t>(n)}});
    cursor += n;
  }
  return out;
}

size_t Body::inputs_len() const noexcept {
  size_t total = 0;
  for (const Transaction& tx : transactions) total += tx.inputs.size();
  return total;
}

std::vector<transaction::outpoint::OutPoint> Body::get_inputs() const {
  std::vector<transaction::outpoint::OutPoint> out;
  out.reserve(inputs_len());
  for (const Transaction& tx : transactions)
    for (const auto& input : tx.inputs) out.push_back(input.first);
  return out;
}

std::vector<std::pair<transaction::output::content::AccountKey, Amount>> Body::game_deposits()
    const {
  std::vector<std::pair<transaction::output::content::AccountKey, Amount>> out;
  for (const Transaction& tx : transactions) {
    // Kept in a local so that begin and end below come from the same container.
    auto deposits = tx.game_deposits();
    out.insert(out.end(), deposits.begin(), deposits.end());
  }
  return out;
}

bool Body::has_game_deposit() const noexcept {
  for (const auto& o : coinbase.outputs)
    if (o.content.is_game_deposit()) return true;
  for (const Transaction& tx : transactions)
    if (tx.has_game_deposit()) return true;
  return false;
}

Amount Body::get_coinbase_value() const {
  Amount total = 0;
  // The builtin stores the sum in `total` and returns true if it did not fit; the throw then
  // discards the wrapped value.
  for (const auto& o : coinbase.outputs)
    if (__builtin_add_overflow(total, transaction::get_value(o), &total))
      throw error::AmountOverflow();
  return total;
}

std::map<transaction::outpoint::OutPoint, transaction::Output> Body::get_outputs(
    const hashes::CoinbaseTxid& coinbase_txid, const Coinbase& coinbase,
    std::span<const Transaction> transactions) {
  using transaction::outpoint::OutPoint;
  std::map<OutPoint, transaction::Output> out;
  for (size_t i = 0; i < coinbase.outputs.size(); ++i)
    out.insert_or_assign(transaction::outpoint::Coinbase{coinbase_txid, static_cast<uint32_t>(i)},
                         coinbase.outputs[i]);
  for (const Transaction& tx : transactions) {
    // Computed once per transaction, since all of its outputs share it.
    const hashes::Txid txid = tx.txid();
    for (size_t j = 0; j < tx.outputs.size(); ++j) {
      // The skipped deposit still uses up its index: outputs plain, deposit, plain are entered at
      // 0 and 2, so an outpoint always names the position within the transaction.
      if (tx.outputs[j].content.is_game_deposit()) continue;
      out.insert_or_assign(transaction::outpoint::Regular{txid, static_cast<uint32_t>(j)},
                           tx.outputs[j]);
    }
  }
  return out;
}

}  // namespace halvern_types::block::body
