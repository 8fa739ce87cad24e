/*
 * Hands out the wallet's addresses and answers questions about those already handed out. Addresses
 * are numbered from 0 and kept in two tables, index to address and address to index, which are
 * written together in one transaction. The entry with the highest index is the latest address, and
 * the next one is derived from the index after it.
 */
#include "lib/wallet/state.hpp"

namespace halvern::wallet {

// The write transaction is opened before the last index is read. LMDB admits one writer at a time,
// so two concurrent calls cannot pick the same index. With 499 as the last index the new one is
// 500; an empty table gives 0.
Address Wallet::get_new_address() const {
  const State& s = *state_;
  auto txn = begin_write(s.env);
  const auto last = db([&] { return s.index_to_address.last(txn); });
  const uint32_t index = last ? last->first + 1 : 0;
  const Address address = KeyChain::load(s, txn).address(index);
  db([&] {
    s.index_to_address.put(txn, index, address);
    s.address_to_index.put(txn, address, index);
  });
  commit_and_flush(s.env, txn);
  return address;
}

std::optional<Address> Wallet::try_get_last_address() const {
  auto txn = begin_read(state_->env);
  auto last = db([&] { return state_->index_to_address.last(txn); });
  if (!last) return std::nullopt;
  return last->second;
}

Address Wallet::get_or_generate_last_address() const {
  if (auto last = try_get_last_address()) return *last;
  return get_new_address();
}

Address Wallet::get_receive_address() const {
  // The read transaction ends with this lambda, before `get_new_address` opens its write
  // transaction.
  const State& s = *state_;
  // The last address while nothing was paid to it.
  const std::optional<Address> unpaid = [&]() -> std::optional<Address> {
    auto txn = begin_read(s.env);
    auto last = db([&] { return s.index_to_address.last(txn); });
    if (!last) return std::nullopt;
    const Address& address = last->second;
    // Both tables are scanned because a payment that was since spent shows up only in `stxos`.
    const bool paid = db([&] {
      for (const auto& [key, output] : s.utxos.iter(txn))
        if (output.address == address) return true;
      for (const auto& [key, spent] : s.stxos.iter(txn))
        if (spent.output.address == address) return true;
      return false;
    });
    if (paid) return std::nullopt;
    return address;
  }();
  if (unpaid) return *unpaid;
  return get_new_address();
}

std::unordered_set<Address> Wallet::get_addresses() const {
  auto txn = begin_read(state_->env);
  std::unordered_set<Address> out;
  db([&] {
    for (const auto& [index, address] : state_->index_to_address.iter(txn)) out.insert(address);
  });
  return out;
}

uint32_t Wallet::get_num_addresses() const {
  auto txn = begin_read(state_->env);
  const auto& database = state_->index_to_address.raw();
  return static_cast<uint32_t>(db([&] {
    try {
      // A failed count is first wrapped as an iteration error of this table, inside the mapping
      // that `db` applies.
      return txn.entries(database);
    } catch (...) {
      util::db::throw_wrapped(util::db::Error::iter_init(database));
    }
  }));
}

}  // namespace halvern::wallet
