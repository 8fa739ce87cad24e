// The wallet: its own LMDB environment (`wallet.mdb`) with the seed, the address book (address
// to index and back), the wallet's unspent and spent outputs and a version record; keys
// derived from the seed; coin selection, transaction building and signing.
//
// `Wallet` is a cheap handle: copies share the environment, the databases and the change
// notifier. Operations are synchronous (callers in async tasks run them where blocking is
// allowed); each mutating operation does all its work in one write transaction of its own.
// Every failure is an `Error` (error.hpp); a broken invariant of the stored data throws
// platform::Fatal. Secrets (seed, phrase, keys) never appear in a log line, error or debug form.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/wallet/error.hpp"
#include "platform/async/channel.hpp"
#include "platform/bitcoin/address.hpp"
#include "platform/frost/frost.hpp"
#include "platform/lmdb/lmdb.hpp"
#include "quorvel-core/entry.hpp"
#include "types/accumulator.hpp"
#include "types/address.hpp"
#include "types/transaction.hpp"
#include "types/wallet.hpp"

namespace halvern::wallet {

using Address = halvern_types::address::Address;
using OutPoint = halvern_types::transaction::outpoint::OutPoint;
using Output = halvern_types::transaction::output::Output;
using Amount = halvern_types::transaction::output::Amount;
using AccountKey = halvern_types::transaction::output::content::AccountKey;
using InPoint = halvern_types::transaction::InPoint;
using SpentOutput = halvern_types::transaction::SpentOutput;
using Transaction = halvern_types::transaction::Transaction;
using AuthorizedTransaction = halvern_types::transaction::Authorized<Transaction>;
using Accumulator = halvern_types::Accumulator;
using Balance = halvern_types::wallet::Balance;
using Utxos = std::unordered_map<OutPoint, Output>;
using SeedBytes = std::span<const uint8_t, 64>;

// The stored versions the wallet opens: 0.18.0 and later (any major number other than 0).
inline constexpr halvern_types::Version kMinimumVersion{0, 18, 0};
// Address indices that are always in the address book once a seed is set.
inline constexpr uint32_t kRecoveredAddresses = 500;
// The environment's map size: 1 GiB.
inline constexpr uint64_t kMapSize = uint64_t{1} << 30;

// Coins chosen to cover an amount, and their total.
struct Selection {
  Amount total = 0;
  Utxos coins;
};

class Wallet {
 public:
  // ---- Store (store.cpp) ----

  // Creates or opens the wallet store in the directory `path` (the program passes the wallet
  // directory joined with "wallet.mdb"): the directory (and missing parents) is created, the
  // last one with mode 0700; the store's files get mode 0600. A fresh store records version
  // 0.18.6; then the address book is completed for indices 0 to 499 when a seed is set.
  // Throws Io (the directory), DbEnv, Db, IncompatibleVersion (a stored version below 0.18),
  // DbWrite, and the errors of the recovery.
  static Wallet open(const std::filesystem::path& path);

  // One item at the first poll, then at least one per committed write transaction that changed
  // the seed, the address book or the output records (not for the version record alone);
  // changes that are ready together give one item.
  platform::async::WatchReceiver watch() const;

  // The wallet's environment, for the transactions that `get_signing_key` and
  // `recover_legacy_addresses` take.
  const platform::lmdb::Env& env() const;

  // ---- Seed and keys (seed.cpp) ----

  // Whether a seed is stored.
  bool has_seed() const;
  // Stores `seed` when none is; succeeds without change when the same seed is stored; fails with
  // SeedAlreadyExists (writing nothing) for another one. The check and the write share one
  // write transaction, so of two concurrent first calls with different seeds one fails.
  // The store is flushed to disk after the commit.
  void set_seed(SeedBytes seed) const;
  // Reads an English BIP39 phrase (ParseMnemonic for one that does not parse) and calls
  // set_seed with its seed under the empty passphrase; the seed is wiped afterwards.
  void set_seed_from_mnemonic(std::string_view phrase) const;
  // Replaces the seed, clears the address book and the output records, fills the address book
  // for indices 0 to 499 of the new seed, all in one write transaction; then flushes to disk.
  void overwrite_seed(SeedBytes seed) const;
  // The signing key of address index `index` (path m/43'/1899'/0'/88'/0'/index; a last step
  // with bit 31 set is hardened), from the seed as `txn` sees it. Throws NoSeed, Db, Bip32.
  platform::frost::SigningKey get_signing_key(const platform::lmdb::Txn& txn, uint32_t index) const;
  // The game account's secp256k1 key pair: BLAKE3 derive-key ("Quorvel game account key v1")
  // over the seed, then over the seed followed by one, two, … zero bytes until the output is
  // a valid secret key. Throws NoSeed, DbEnv, Db.
  quorvel_core::entry::KeyPair game_keypair() const;
  // The BIP340 x-only public key of game_keypair(); its errors.
  AccountKey game_account_key() const;
  // Inside the caller's write transaction: puts every missing index of 0 to 499 into the
  // address book (indices present in `index_to_address` are left as they are). Nothing without
  // a seed. Throws Db, Bip32.
  void recover_legacy_addresses(platform::lmdb::WriteTxn& txn) const;

  // ---- Addresses (addresses.cpp) ----

  // Hands out the index after the highest one in the book (0 for an empty book) and returns its
  // address; one write transaction, flushed to disk after the commit. Throws NoSeed, Db, Bip32,
  // DbEnv, DbWrite.
  Address get_new_address() const;
  // The address with the highest index, or none for an empty book.
  std::optional<Address> try_get_last_address() const;
  // The last address, or a new one when the book is empty.
  Address get_or_generate_last_address() const;
  // The last address while nothing was ever paid to it (no output in `utxos` or `stxos`);
  // otherwise, or for an empty book, a new address.
  Address get_receive_address() const;
  // Every address in the book.
  std::unordered_set<Address> get_addresses() const;
  // The number of entries in the book.
  uint32_t get_num_addresses() const;

  // ---- Outputs and balance (utxos.cpp) ----

  // Every unspent output.
  Utxos get_utxos() const;
  // Records each entry as unspent (replacing an output stored under the same outpoint).
  void put_utxos(const Utxos& utxos) const;
  // Moves each recorded unspent output to the spent records with its in-point; outpoints not
  // recorded as unspent are skipped.
  void spend_utxos(std::span<const std::pair<OutPoint, InPoint>> spent) const;
  // Removes the outpoints from the unspent records (absent ones are no error).
  void delete_utxos(std::span<const OutPoint> outpoints) const;
  // total: every unspent output (a withdrawal counts value + mainchain fee, saturating);
  // available: the same without withdrawals. Throws AmountOverflow past 2^64 - 1.
  Balance get_balance() const;

  // ---- Coin selection and building (build.cpp) ----

  // Coins by ascending amount, withdrawals skipped, added while the total is not greater than
  // `amount`. Throws NotEnoughFunds when all coins fall short, AmountOverflow.
  Selection select_coins(Amount amount) const;
  // A transfer to one address: create_transaction_many with that one destination.
  Transaction create_transaction(const Accumulator& accumulator, const Address& address, Amount value,
                                 Amount fee) const;
  // A transfer: one Value output per destination in ascending address order, then a Value
  // output of the change (also 0) to a new address. Throws NoTransferDestination (an empty
  // map), AmountOverflow, NotEnoughFunds, Utreexo (before any address is taken), and the
  // errors of get_new_address.
  Transaction create_transaction_many(const Accumulator& accumulator, const std::map<Address, Amount>& dests,
                                      Amount fee) const;
  // A withdrawal: first a Withdrawal output {value, main_fee, main_address} to a new address,
  // then a Value output of the change (also 0) to a second new address. Errors as above.
  Transaction create_withdrawal(const Accumulator& accumulator, const platform::bitcoin::Address& main_address,
                                Amount value, Amount main_fee, Amount fee) const;
  // A game funding: a GameDeposit {amount, account} to the all-zero address, then a Value
  // output of the change to a new address only when the change is positive. Errors as above.
  Transaction create_game_fund(const Accumulator& accumulator, const AccountKey& account, Amount amount,
                               Amount fee) const;

  // ---- Signing (authorize.cpp) ----

  // Signs every input with the key of the address that owns its spent output, each signature
  // with a fresh nonce from `random`, over the transaction's canonical encoding. The
  // transaction comes back unchanged. Throws NoUtxo (the spent output is not in `utxos`),
  // NoIndex (its address is not in the book), NoSeed, Db, DbEnv, Bip32, Authorization.
  AuthorizedTransaction authorize(const platform::frost::RandomSource& random, Transaction transaction) const;

  struct State;

 private:
  explicit Wallet(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  std::shared_ptr<const State> state_;
};

}  // namespace halvern::wallet
