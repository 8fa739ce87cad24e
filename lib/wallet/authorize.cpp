/*
 * Signs a transaction: every input's output is looked up among the unspent ones, its address is
 * mapped to a key index, and that key signs the shared message. All lookups use one read
 * transaction, so they see a single state of the wallet. An unknown output or address throws, and
 * no partly signed transaction is returned.
 */
#include <map>

#include "lib/wallet/state.hpp"
#include "platform/codec/codec.hpp"
#include "platform/error/nest.hpp"
#include "types/error.hpp"

namespace halvern::wallet {

AuthorizedTransaction Wallet::authorize(const platform::frost::RandomSource& random, Transaction transaction) const {
  const State& s = *state_;
  std::vector<halvern_types::authorization::Authorization> authorizations;
  authorizations.reserve(transaction.inputs.size());
  {
    auto txn = begin_read(s.env);
    // Keys and message are made on first need. A transaction without inputs therefore loads no
    // seed, and a missing output is reported before any problem with the seed.
    std::optional<KeyChain> keys;
    std::optional<platform::codec::Bytes> message;
    // Each address's keys once, however many of its outputs are spent: a verifying key costs a
    // base multiplication, as does each signature's commitment.
    struct Keys {
      platform::frost::SigningKey signing;
      platform::frost::VerifyingKey verifying;
    };
    // Keyed by address index: three inputs at indices 0, 0 and 1 cost two key derivations and
    // still yield three signatures.
    std::map<uint32_t, Keys> by_index;
    for (const auto& [outpoint, leaf] : transaction.inputs) {
      const auto output = db([&] { return s.utxos.try_get(txn, OutPointKey(outpoint)); });
      if (!output) throw Error::no_utxo();
      const auto index = db([&] { return s.address_to_index.try_get(txn, output->address); });
      if (!index) throw Error::no_index(output->address);
      auto found = by_index.find(*index);
      if (found == by_index.end()) {
        if (!keys) keys = KeyChain::load(s, txn);
        platform::frost::SigningKey signing = keys->signing_key(*index);
        platform::frost::VerifyingKey verifying = signing.verifying_key();
        found = by_index.emplace(*index, Keys{std::move(signing), std::move(verifying)}).first;
      }
      const Keys& key = found->second;
      // An encoding failure is converted twice, first to the types library's authorization error
      // and then to the wallet's, so the caller sees only the wallet's `Error`.
      if (!message) {
        // The same message for every input: the encoding without the proof.
        message = platform::converted<halvern_types::error::Authorization>(
            [&] {
              return platform::converted<platform::codec::EncodeError>(
                  [&] { return transaction.canonical_bytes(); },
                  [](const platform::codec::EncodeError& e) {
                    return halvern_types::error::Authorization::canonical_encoding(e);
                  });
            },
            [](const halvern_types::error::Authorization& e) { return Error::authorization(e); });
      }
      // Appended in input order, so authorization i belongs to input i.
      authorizations.push_back({key.verifying, platform::frost::sign(key.signing, key.verifying, *message, random)});
    }
  }
  // The transaction is moved only now, after the loop has finished with its inputs and its
  // encoding.
  return AuthorizedTransaction{std::move(transaction), std::move(authorizations)};
}

}  // namespace halvern::wallet
