// Inside the wallet: its databases and their encodings, and the conversions of lower failures
// into the wallet's `Error` that every operation shares.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "lib/util/db/database.hpp"
#include "lib/wallet/bip32.hpp"
#include "lib/wallet/wallet.hpp"
#include "platform/async/channel.hpp"
#include "platform/lmdb/lmdb.hpp"

namespace halvern::wallet {

namespace codecs {

// The outpoint key of `utxos` and `stxos`. A stored key that does not decode is a broken
// invariant.
struct OutPointKey {
  using Key = halvern_types::transaction::outpoint::OutPointKey;
  static platform::codec::ByteView encode(const Key& key) { return key.bytes(); }
  static Key decode(platform::codec::ByteView bytes);
};

}  // namespace codecs

using OutPointKey = halvern_types::transaction::outpoint::OutPointKey;
using AddressToIndex = util::db::Database<Address, uint32_t, util::db::Storage<Address>, util::db::BigEndian<uint32_t>>;
using IndexToAddress = util::db::Database<uint32_t, Address, util::db::BigEndian<uint32_t>, util::db::Storage<Address>>;
using UtxosDb = util::db::Database<OutPointKey, Output, codecs::OutPointKey>;
using StxosDb = util::db::Database<OutPointKey, SpentOutput, codecs::OutPointKey>;
using VersionDb = util::db::Database<util::db::UnitKey, halvern_types::Version>;

struct Wallet::State {
  platform::lmdb::Env env;
  // The seed is handled as raw bytes so that no copy of it is made and no failure text shows it.
  platform::lmdb::Database seed;
  AddressToIndex address_to_index;
  IndexToAddress index_to_address;
  UtxosDb utxos;
  StxosDb stxos;
  VersionDb version;
  // Notified after each commit that wrote one of the five watched databases.
  platform::async::WatchSender changes;
  std::vector<platform::lmdb::Watch> watches;

  // The stored seed as a view into the map (valid while `txn` lives and is not written), or
  // none. Throws Db.
  std::optional<platform::codec::ByteView> read_seed(const platform::lmdb::Txn& txn) const;
  // Replaces the stored seed. Throws Db (its text shows the key only).
  void write_seed(platform::lmdb::WriteTxn& txn, SeedBytes seed) const;
};

// Runs `f`; a storage failure becomes `Db`, transparent over it.
template <class F>
decltype(auto) db(F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (const util::db::Error& e) {
    rethrow_transparent(Error::db(e));
  }
}

// Transactions and commits, with their failures as DbEnv and DbWrite.
platform::lmdb::ReadTxn begin_read(const platform::lmdb::Env& env);
platform::lmdb::WriteTxn begin_write(const platform::lmdb::Env& env);
void commit(platform::lmdb::WriteTxn& txn);
// Commits, then writes the environment to disk (the environment's flags skip that on commit):
// a seed or an address handed out must survive a power cut. A failure of either is DbWrite.
void commit_and_flush(const platform::lmdb::Env& env, platform::lmdb::WriteTxn& txn);

// a + b; AmountOverflow past 2^64 - 1.
Amount add_amounts(Amount a, Amount b);

// The keys of one seed: the account key m/43'/1899'/0'/88'/0' (and its public point) derived
// once, and the signing keys of address indices below it. Wipes its secrets when it goes.
class KeyChain {
 public:
  // The key chain of the seed `txn` sees. Throws NoSeed, Db, Bip32.
  static KeyChain load(const Wallet::State& state, const platform::lmdb::Txn& txn);
  // The key chain of `seed`. Throws Bip32.
  explicit KeyChain(std::span<const uint8_t> seed);

  // The signing key of address index `index`. Throws Bip32.
  platform::frost::SigningKey signing_key(uint32_t index) const;
  // The address of index `index`. Throws Bip32.
  Address address(uint32_t index) const;

 private:
  bip32::ExtendedPrivKey account_;
  platform::frost::Point account_point_;
};

}  // namespace halvern::wallet
