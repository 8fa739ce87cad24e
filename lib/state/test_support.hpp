// Test support for the chain state and its users (mempool, network, node): a chain state in a
// fresh temporary environment, FROST-keyed wallets, signed transactions and blocks sealed on the
// chain state's tip (merkle root and Utreexo roots as the checks compute them).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/state/block.hpp"
#include "lib/state/state.hpp"
#include "lib/util/db/temp_env.hpp"
#include "platform/frost/frost.hpp"
#include "types/authorization/signing.hpp"
#include "types/block/body/memforest.hpp"
#include "types/block/body/merkle_root.hpp"

namespace halvern::state::testing {

namespace outpoint = halvern_types::transaction::outpoint;
namespace content = halvern_types::transaction::output::content;
using halvern_types::block::Block;
using halvern_types::block::coinbase::Coinbase;

// The batch-verification key of the tests.
inline constexpr std::array<uint8_t, 32> kBatchKey = {0x51, 0x0a, 7};

// A game account key the game's deposit-address parser accepts (the x coordinate of the
// secp256k1 generator).
inline content::AccountKey valid_account() {
  return {0x79, 0xBE, 0x66, 0x7E, 0xF9, 0xDC, 0xBB, 0xAC, 0x55, 0xA0, 0x62, 0x95, 0xCE, 0x87, 0x0B, 0x07,
          0x02, 0x9B, 0xFC, 0xDB, 0x2D, 0xCE, 0x28, 0xD9, 0x59, 0xF2, 0x81, 0x5B, 0x16, 0xF8, 0x17, 0x98};
}

inline Output value_output(const Address& address, uint64_t value) { return Output{address, content::Content(value)}; }
inline Output withdrawal_output(const Address& address, uint64_t value, uint64_t main_fee) {
  return Output{address, content::Content(content::Withdrawal{.value = value, .main_fee = main_fee})};
}
// A game deposit as the transaction checks accept it: all-zero address, valid account.
inline Output game_deposit_output(uint64_t value) {
  return Output{Address{}, content::Content(content::GameDeposit{value, valid_account()})};
}

// The accumulator leaf of the output `output` at `point`.
inline halvern_types::NodeHash leaf_of(const OutPoint& point, const Output& output) {
  return halvern_types::transaction::output::node_hash(halvern_types::transaction::output::PointedOutputRef{point, output});
}

// An unspent output and where it lives.
struct Coin {
  OutPoint outpoint;
  Output output;
};

// FROST signing keys by the address they own.
class Wallet {
 public:
  // A fresh key and its address.
  Address new_address() {
    auto key = platform::frost::SigningKey::generate();
    const Address address = halvern_types::authorization::get_address(key.verifying_key());
    keys_.emplace(address, std::move(key));
    return address;
  }

  // A transaction spending `coins` (leaf hashes from their outpoints and outputs, no proof yet)
  // into `outputs`, each input signed by the key of its coin's address.
  Authorized<Transaction> spend(const std::vector<Coin>& coins, std::vector<Output> outputs) const {
    Authorized<Transaction> out;
    std::vector<Address> owners;
    for (const Coin& coin : coins) {
      out.transaction.inputs.emplace_back(
          coin.outpoint, leaf_of(coin.outpoint, coin.output).bytes());
      owners.push_back(coin.output.address);
    }
    out.transaction.outputs = std::move(outputs);
    sign(out, owners);
    return out;
  }

  // Replaces the authorizations: one per owner, in order, signed by that owner's key (a fresh
  // key for an address the wallet does not hold).
  void sign(Authorized<Transaction>& tx, const std::vector<Address>& owners) const {
    tx.authorizations.clear();
    for (const Address& owner : owners) {
      auto found = keys_.find(owner);
      const auto stranger = platform::frost::SigningKey::generate();
      const auto& key = found == keys_.end() ? stranger : found->second;
      tx.authorizations.push_back(
          {key.verifying_key(), halvern_types::authorization::sign(platform::frost::os_random, key, tx.transaction)});
    }
  }

 private:
  std::map<Address, platform::frost::SigningKey> keys_;
};

// A block on the chain state's tip (none: the first block) of `coinbase` and `transactions`.
// Proofs are made against the stored accumulator where they can be (a spend of an output of the
// same block keeps an empty proof); the merkle root and the roots are what the checks compute,
// as far as they can be computed (a body whose fees do not compute gets a zero root).
inline Block build_block(const State& state, const Txn& txn, std::vector<Output> coinbase_outputs,
                         std::vector<Authorized<Transaction>> transactions, uint32_t salt = 0) {
  std::vector<FilledTransaction> filled;
  std::map<OutPoint, Output> created;
  for (auto& tx : transactions) {
    try {
      state.regenerate_proof(txn, tx.transaction);
    } catch (const Error&) {
    }
    FilledTransaction entry{.transaction = tx.transaction, .spent_utxos = {}};
    for (const auto& [point, leaf] : tx.transaction.inputs) {
      auto stored = state.dbs().utxos.try_get(txn, OutPointKey(point));
      if (!stored) {
        auto found = created.find(point);
        stored = found == created.end() ? Output{} : found->second;
      }
      entry.spent_utxos.push_back(*stored);
    }
    const auto txid = tx.transaction.txid();
    for (uint32_t vout = 0; vout < tx.transaction.outputs.size(); ++vout)
      created.emplace(outpoint::Regular{txid, vout}, tx.transaction.outputs[vout]);
    filled.push_back(std::move(entry));
  }
  Block block;
  block.body = Body::make(transactions, Coinbase{.memo = {}, .outputs = std::move(coinbase_outputs)});
  std::array<uint8_t, 32> main{};
  for (int i = 0; i < 4; ++i) main[i] = static_cast<uint8_t>(salt >> (8 * i));
  main[31] = 0xee;
  block.header.prev_main_hash = platform::bitcoin::BlockHash(main);
  block.header.prev_side_hash = state.try_get_tip(txn);
  try {
    block.header.merkle_root = halvern_types::block::body::compute_merkle_root(block.body.coinbase, filled);
  } catch (const std::exception&) {
  }
  Accumulator accumulator = state.get_accumulator(txn);
  try {
    halvern_types::block::body::modify_memforest(block.header.compute_coinbase_txid(), block.body.coinbase.outputs,
                                                 filled, accumulator);
  } catch (const std::exception&) {
  }
  block.header.roots = accumulator.get_roots();
  return block;
}

// Coinbase output `vout` of `block`.
inline Coin coinbase_coin(const Block& block, uint32_t vout) {
  return {outpoint::Coinbase{block.header.compute_coinbase_txid(), vout}, block.body.coinbase.outputs.at(vout)};
}
// Output `vout` of `tx`.
inline Coin output_coin(const Authorized<Transaction>& tx, uint32_t vout) {
  return {outpoint::Regular{tx.transaction.txid(), vout}, tx.transaction.outputs.at(vout)};
}

// Every record of every chain-state database, as stored bytes, by database name.
using Snapshot = std::map<std::string, std::vector<std::pair<platform::codec::Bytes, platform::codec::Bytes>>>;

inline Snapshot snapshot(const State& state, const Txn& txn) {
  Snapshot out;
  auto take = [&](const auto& db) {
    auto& records = out[db.name()];
    auto cursor = txn.cursor(db.raw());
    for (auto item = cursor.first(); item; item = cursor.next())
      records.emplace_back(platform::codec::Bytes(item->first.begin(), item->first.end()),
                           platform::codec::Bytes(item->second.begin(), item->second.end()));
  };
  const auto& d = state.dbs();
  take(d.tip);
  take(d.height);
  take(d.utxos);
  take(d.stxos);
  take(d.pending_withdrawal_bundle);
  take(d.latest_failed_withdrawal_bundle);
  take(d.withdrawal_bundles);
  take(d.block_index_events);
  take(d.deposit_blocks);
  take(d.withdrawal_bundle_event_blocks);
  take(d.utreexo_accumulator);
  take(d.game_snapshots);
  take(d.state_version);
  return out;
}

// The chain-state error `f` throws; fails the test when it throws none.
template <class F>
std::optional<Error> error_of(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e;
  }
  ADD_FAILURE() << "no error thrown";
  return std::nullopt;
}

// A chain state in a fresh environment, with a wallet and helpers that connect blocks.
class TestChain {
 public:
  TestChain() : temp_(uint64_t{256} << 20), state_(State::open(temp_.env())) {}

  const State& state() const { return state_; }
  const platform::lmdb::Env& env() const { return temp_.env(); }
  Wallet& wallet() { return wallet_; }
  platform::lmdb::WriteTxn write() const { return temp_.env().begin_write(); }
  platform::lmdb::ReadTxn read() const { return temp_.env().begin_read(); }

  // A block on the tip, built in a read transaction.
  Block build(std::vector<Output> coinbase_outputs, std::vector<Authorized<Transaction>> transactions) {
    auto txn = read();
    return build_block(state_, txn, std::move(coinbase_outputs), std::move(transactions), ++salt_);
  }

  // Connects `block` through the checks in one committed transaction. `payouts` are the
  // coinbase's last outputs the game settles.
  void connect(const Block& block, std::span<const Output> payouts = {}, bool game_deposits_active = false) {
    auto txn = write();
    auto prevalidated = state_.prevalidate_block_with_payouts(txn, kBatchKey, block.header, block.body, payouts,
                                                              game_deposits_active);
    state_.connect_prevalidated_block(txn, block.header, block.body, std::move(prevalidated));
    txn.commit();
  }

  // A block whose coinbase pays `values` to fresh wallet addresses as game payouts, connected.
  Block fund(const std::vector<uint64_t>& values) {
    std::vector<Output> outputs;
    for (uint64_t value : values) outputs.push_back(value_output(wallet_.new_address(), value));
    Block block = build(outputs, {});
    connect(block, outputs);
    return block;
  }

  // A transaction paying `coin` less `fee` to a fresh address.
  Authorized<Transaction> transfer(const Coin& coin, uint64_t fee) {
    return wallet_.spend({coin}, {value_output(wallet_.new_address(), get_value(coin.output) - fee)});
  }

 private:
  static uint64_t get_value(const Output& output) { return halvern_types::transaction::get_value(output); }

  util::db::testing::TempEnv temp_;
  State state_;
  Wallet wallet_;
  uint32_t salt_ = 0;
};

}  // namespace halvern::state::testing
