// Transactions: inputs (outpoint and leaf hash of each spent output), a Utreexo proof of those
// leaves, and the outputs created; the authorized form that carries one authorization per
// input; the filled form that knows the outputs its inputs spend (value in, value out, fee);
// where an output was spent (`InPoint`) and the spent-output record.
//
// Encodings of `Transaction`: canonical = u32 input count, each input's outpoint (37) and leaf
// hash (32), u32 output count, each output's canonical encoding; the proof is left out, so
// txid, signed message, canonical size and Merkle root survive a proof refresh. Storage =
// 64-bit counts, inputs, then the proof, then the outputs. JSON = {"inputs": [[outpoint, [32
// numbers]], ...], "proof": {...}, "outputs": [...]}.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/codec/codec.hpp"
#include "types/authorization.hpp"
#include "types/hashes.hpp"
#include "types/transaction/inputs.hpp"
#include "types/transaction/outpoint.hpp"
#include "types/transaction/output.hpp"
#include "types/transaction/outputs.hpp"
#include "platform/record/record.hpp"
#include "types/utreexo.hpp"

namespace halvern_types::schema {
struct Component;
class Schema;
}  // namespace halvern_types::schema

namespace halvern_types::transaction {

using output::Amount;
using output::Output;

// The output was spent by input `vin` of the sidechain transaction `txid`.
struct InPointRegular {
  hashes::Txid txid;
  uint32_t vin = 0;

  static constexpr std::string_view kName = "Regular";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("txid", self.txid);
    v("vin", self.vin);
  }
  friend bool operator==(const InPointRegular&, const InPointRegular&) = default;
};

// The output was paid out by the withdrawal bundle `m6id`.
struct InPointWithdrawal {
  hashes::M6id m6id;

  static constexpr std::string_view kName = "Withdrawal";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("m6id", self.m6id);
  }
  friend bool operator==(const InPointWithdrawal&, const InPointWithdrawal&) = default;
};

// Where an output was spent. Storage and JSON forms only (no canonical encoding).
struct InPoint : std::variant<InPointRegular, InPointWithdrawal> {
  using variant::variant;
  static constexpr std::string_view kName = "InPoint";
  static constexpr std::array<std::string_view, 2> kVariants = {"Regular", "Withdrawal"};
};

// An output as it was before it was spent, and where it was spent.
struct SpentOutput {
  Output output;
  InPoint inpoint;

  static constexpr std::string_view kName = "SpentOutput";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("output", self.output);
    v("inpoint", self.inpoint);
  }
  friend bool operator==(const SpentOutput&, const SpentOutput&) = default;
};

struct Transaction {
  inputs::Inputs inputs;
  Proof proof;
  outputs::Outputs outputs;

  static constexpr std::string_view kName = "Transaction";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("inputs", self.inputs);
    v("proof", self.proof, platform::record::skip_canonical);
    v("outputs", self.outputs);
  }
  friend bool operator==(const Transaction&, const Transaction&) = default;

  // The hash of the canonical encoding (per-thread hasher).
  hashes::Txid txid() const;
  // The canonical encoding: the message authorizations sign. Throws platform::codec::EncodeError
  // for more than 2^32 - 1 inputs or outputs.
  platform::codec::Bytes canonical_bytes() const;
  // hash(inputs root ‖ outputs root). Throws outputs::error::ComputeMerkleRoot unchanged.
  hashes::TxMerkleRoot compute_merkle_root() const;
  // Whether an output's content is a game deposit.
  bool has_game_deposit() const noexcept;
  // (account, value) of every game-deposit output, in output order.
  std::vector<std::pair<output::content::AccountKey, Amount>> game_deposits() const;

  // "Transaction { inputs: Inputs([...]), proof: Proof { ... }, outputs: Outputs([...]) }".
  std::string debug_string() const;
};

// A transaction with one authorization per input, in input order.
template <class T = Transaction>
struct Authorized {
  T transaction;
  std::vector<authorization::Authorization> authorizations;

  static constexpr std::string_view kName = "Authorized";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("transaction", self.transaction);
    v("authorizations", self.authorizations);
  }
  friend bool operator==(const Authorized&, const Authorized&) = default;

  // "Authorized { transaction: ..., authorizations: [...] }".
  std::string debug_string() const {
    std::string out =
        "Authorized { transaction: " + transaction.debug_string() + ", authorizations: [";
    for (size_t i = 0; i < authorizations.size(); ++i)
      out += (i > 0 ? ", " : "") + authorizations[i].debug_string();
    return out + "] }";
  }
};

// An input together with the output it spends.
struct FilledInput {
  const inputs::Input& input;
  const Output& spent;
};

// A transaction with the output each input spends (in input order); in memory only.
struct FilledTransaction {
  Transaction transaction;
  std::vector<Output> spent_utxos;

  // The checked sum of the spent outputs' values; absent on overflow.
  std::optional<Amount> get_value_in() const noexcept;
  // The checked sum of the transaction outputs' values; absent on overflow.
  std::optional<Amount> get_value_out() const noexcept;
  // The inputs paired with their spent outputs, up to the shorter of the two lists.
  std::vector<FilledInput> inputs() const;
  // Value in minus value out. Throws error::ComputeFee: ValueInOverflow (checked first),
  // ValueOutOverflow, then Underfunded.
  Amount get_fee() const;

  std::string debug_string() const;
  friend bool operator==(const FilledTransaction&, const FilledTransaction&) = default;
};

// OpenAPI: "InPoint", "SpentOutput", "Transaction".
schema::Component describe(std::type_identity<InPoint>);
schema::Component describe(std::type_identity<SpentOutput>);
schema::Component describe(std::type_identity<Transaction>);
// The schema of an authorized transaction wrapping a transaction of schema `transaction`.
schema::Schema authorized_schema(schema::Schema transaction);

// The authorized transaction without its spent outputs.
inline Authorized<Transaction> to_authorized_transaction(Authorized<FilledTransaction> filled) {
  return {std::move(filled.transaction.transaction), std::move(filled.authorizations)};
}

}  // namespace halvern_types::transaction
