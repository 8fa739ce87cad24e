// A block's body: the coinbase, the transactions in block order, and the authorizations of all
// transactions as one flat list (those of transaction 0 in input order, then transaction 1's,
// and so on). A well-formed body holds exactly one authorization per input.
//
// Encodings: canonical = coinbase, u32 count and each transaction without its proof, u32 count
// and 96 bytes per authorization (its length is the body's canonical size; it is never hashed
// whole); storage = coinbase, u64 count and stored transactions, u64 count and stored
// authorizations; JSON = {"coinbase", "transactions", "authorizations"}.
#pragma once

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "types/authorization.hpp"
#include "types/block/coinbase.hpp"
#include "types/hashes.hpp"
#include "types/transaction.hpp"
#include "platform/record/record.hpp"

namespace halvern_types::schema {
struct Component;
class Schema;
}  // namespace halvern_types::schema

namespace halvern_types::block::body {

using coinbase::Coinbase;
using transaction::Amount;
using transaction::Authorized;
using transaction::Transaction;

struct Body {
  Coinbase coinbase;
  std::vector<Transaction> transactions;
  std::vector<authorization::Authorization> authorizations;

  static constexpr std::string_view kName = "Body";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("coinbase", self.coinbase);
    v("transactions", self.transactions);
    v("authorizations", self.authorizations);
  }
  friend bool operator==(const Body&, const Body&) = default;

  // The body of `transactions` in order, their authorizations concatenated.
  static Body make(std::span<const Authorized<Transaction>> transactions, Coinbase coinbase);

  // The inverse of `make`: each transaction with as many authorizations, taken in order, as it
  // has inputs; leftover authorizations are ignored. Fewer authorizations than inputs is a
  // broken invariant (fatal): callers pass bodies whose signatures were checked.
  std::vector<Authorized<Transaction>> authorized_transactions() const;
  // The total number of inputs of the transactions.
  size_t inputs_len() const noexcept;
  // The outpoints of all inputs, transaction by transaction, in input order.
  std::vector<transaction::outpoint::OutPoint> get_inputs() const;
  // (account, value) of every game-deposit output of the transactions (not the coinbase).
  std::vector<std::pair<transaction::output::content::AccountKey, Amount>> game_deposits() const;
  // Whether any coinbase or transaction output is a game deposit (the coinbase counts here).
  bool has_game_deposit() const noexcept;
  // The checked sum of the coinbase outputs' values. Throws error::AmountOverflow.
  Amount get_coinbase_value() const;

  // The outputs a block creates, by outpoint: every coinbase output at (coinbase txid, i); every
  // transaction output except game deposits at (txid, j), j counting all outputs. A key met
  // twice keeps the later output.
  static std::map<transaction::outpoint::OutPoint, transaction::Output> get_outputs(
      const hashes::CoinbaseTxid& coinbase_txid, const Coinbase& coinbase,
      std::span<const Transaction> transactions);

  // "Body { coinbase: ..., transactions: [...], authorizations: [...] }".
  std::string debug_string() const;
};

// OpenAPI: "Body".
schema::Component describe(std::type_identity<Body>);

}  // namespace halvern_types::block::body
