/*
 * Stores the wallet seed and derives keys from it. `KeyChain` walks from the seed to an account
 * key and then makes a signing key and address for an index; the game key comes from the raw seed
 * by a separate route. Setting or overwriting a seed goes through `replace_seed`, which works in
 * one write transaction. The address book is refilled by `recover_legacy_addresses`, which adds
 * only the indexes that are absent.
 */
#include <sodium.h>

#include "lib/wallet/game_key.hpp"
#include "lib/wallet/state.hpp"
#include "platform/bip39/bip39.hpp"
#include "platform/error/nest.hpp"
#include "types/authorization.hpp"

namespace halvern::wallet {

namespace {

// The account path m/43'/1899'/0'/88'/0' below the master key.
constexpr uint32_t kAccountPath[] = {43, 1899, 0, 88, 0};

// Runs a derivation step; its failure becomes Bip32.
template <class F>
decltype(auto) bip32_step(F&& f) {
  return platform::converted<bip32::Error>(std::forward<F>(f), [](const bip32::Error& e) { return Error::bip32(e); });
}

// Puts the seed, clears the address book and the output records, and recovers the first
// addresses, in the caller's transaction.
void replace_seed(const Wallet& wallet, const Wallet::State& s, platform::lmdb::WriteTxn& txn, SeedBytes seed) {
  // The order matters: recovery reads the seed back through this same transaction and skips
  // indexes already in the address book, so the new seed has to be written and the old entries
  // cleared before it runs.
  s.write_seed(txn, seed);
  auto clear = [&](const platform::lmdb::Database& database) {
    db([&] {
      try {
        txn.clear(database);
      } catch (...) {
        util::db::throw_wrapped(util::db::Error::del(database, {}));
      }
    });
  };
  clear(s.address_to_index.raw());
  clear(s.index_to_address.raw());
  clear(s.utxos.raw());
  clear(s.stxos.raw());
  wallet.recover_legacy_addresses(txn);
}

}  // namespace

KeyChain::KeyChain(std::span<const uint8_t> seed) {
  bip32::ExtendedPrivKey key = bip32::new_master_xpriv(seed);
  bip32_step([&] {
    // Each step is hardened: 43 becomes 43 | 2^31 = 0x8000002B. The key is replaced at each step
    // and ends as the account key.
    for (uint32_t index : kAccountPath) key = bip32::derive_child(key, index | bip32::kHardened);
  });
  account_ = key;
  // Computed once and handed to `derive_child` in `signing_key`, since a non-hardened step hashes
  // the parent's point.
  account_point_ = platform::frost::Point::base_mul(account_.scalar);
}

KeyChain KeyChain::load(const Wallet::State& state, const platform::lmdb::Txn& txn) {
  auto seed = state.read_seed(txn);
  if (!seed) throw Error::no_seed();
  return KeyChain(*seed);
}

platform::frost::SigningKey KeyChain::signing_key(uint32_t index) const {
  const bip32::ExtendedPrivKey key = bip32_step([&] { return bip32::derive_child(account_, index, account_point_); });
  // Zero would mean that the tweak cancelled the account scalar exactly, which leaves no usable
  // key.
  if (key.scalar.is_zero()) platform::fatal("expected secret scalar to be non-zero");
  return platform::frost::SigningKey::decode(key.scalar.bytes());
}

Address KeyChain::address(uint32_t index) const {
  return halvern_types::authorization::get_address(signing_key(index).verifying_key());
}

bool Wallet::has_seed() const {
  auto txn = begin_read(state_->env);
  return state_->read_seed(txn).has_value();
}

void Wallet::set_seed(SeedBytes seed) const {
  auto txn = begin_write(state_->env);
  if (auto stored = state_->read_seed(txn)) {
    // Setting the same seed again changes nothing and keeps the address book. Sizes are compared
    // first because `sodium_memcmp` reads the same number of bytes from both sides; its time does
    // not depend on where they differ.
    if (stored->size() == seed.size() && sodium_memcmp(stored->data(), seed.data(), seed.size()) == 0) return;
    throw Error::seed_already_exists();
  }
  replace_seed(*this, *state_, txn, seed);
  commit_and_flush(state_->env, txn);
}

void Wallet::set_seed_from_mnemonic(std::string_view phrase) const {
  const platform::bip39::Seed seed = platform::converted<platform::bip39::Error>(
      [&] { return platform::bip39::Mnemonic::parse(phrase).to_seed(); },
      [](const platform::bip39::Error& e) { return Error::parse_mnemonic(e); });
  set_seed(seed.bytes());  // the seed is wiped when it goes, whatever set_seed did
}

void Wallet::overwrite_seed(SeedBytes seed) const {
  auto txn = begin_write(state_->env);
  // Unlike `set_seed`, this does not look at the stored seed: even an equal one clears the
  // records.
  replace_seed(*this, *state_, txn, seed);
  commit_and_flush(state_->env, txn);
}

platform::frost::SigningKey Wallet::get_signing_key(const platform::lmdb::Txn& txn, uint32_t index) const {
  // Walks the account path anew on each call; a loop over many indexes does better with one
  // `KeyChain`.
  return KeyChain::load(*state_, txn).signing_key(index);
}

quorvel_core::entry::KeyPair Wallet::game_keypair() const {
  auto txn = begin_read(state_->env);
  auto seed = state_->read_seed(txn);
  if (!seed) throw Error::no_seed();
  return derive_game_keypair(*seed);
}

AccountKey Wallet::game_account_key() const { return game_keypair().xonly(); }

void Wallet::recover_legacy_addresses(platform::lmdb::WriteTxn& txn) const {
  const State& s = *state_;
  if (!s.read_seed(txn)) return;
  // Built at the first gap, so a complete address book costs no derivation.
  std::optional<KeyChain> keys;
  for (uint32_t index = 0; index < kRecoveredAddresses; ++index) {
    if (db([&] { return s.index_to_address.contains(txn, index); })) continue;
    if (!keys) keys = KeyChain::load(s, txn);
    const Address address = keys->address(index);
    db([&] {
      // Both directions are written in the caller's transaction, so that index and address stay
      // each other's inverse.
      s.index_to_address.put(txn, index, address);
      s.address_to_index.put(txn, address, index);
    });
  }
}

}  // namespace halvern::wallet
