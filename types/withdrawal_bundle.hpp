// Withdrawal bundles: the mainchain transaction that pays out the sidechain's pending
// withdrawals, kept with the sidechain outputs it consumes; the aggregates of withdrawals to
// one mainchain address in the order bundles are filled; the sidechain's drivechain script.
//
// The bundle transaction: version 2, lock time 0, no inputs; output 0 pays 0 to OP_RETURN
// <fee as 8 big-endian bytes>; output 1 pays 0 to OP_RETURN <32-byte commitment to the spent
// outpoints and the block height>; then the payouts in the order given.
//
// Encodings of `WithdrawalBundle`: storage = the map (u64 count, each outpoint and output),
// then the transaction (util::BitcoinTransaction); JSON = {"spend_utxos": [[outpoint, output],
// ...], "tx": {...}}, the pairs read in any order into the map (a repeated outpoint: the last
// pair wins).
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/bitcoin/address.hpp"
#include "platform/bitcoin/amount.hpp"
#include "platform/bitcoin/script.hpp"
#include "platform/bitcoin/transaction.hpp"
#include "types/hashes.hpp"
#include "types/transaction/outpoint.hpp"
#include "types/transaction/output.hpp"
#include "types/util/bitcoin_transaction.hpp"
#include "platform/record/record.hpp"

namespace platform::json {
class Reader;
}

namespace halvern_types::schema {
struct Component;
}  // namespace halvern_types::schema

namespace halvern_types {

using SpendUtxos = std::map<transaction::outpoint::OutPoint, transaction::output::Output>;

// The adapter that writes an outpoint-to-output map as a JSON array of [outpoint, output]
// pairs and reads such pairs back in any order (a repeated outpoint: the last pair wins).
struct SpendUtxosAsPairs {
  static void encode_json(nlohmann::ordered_json& out, const SpendUtxos& map);
  static void decode_json(platform::json::Reader& r, SpendUtxos& out);
};

struct WithdrawalBundle {
  // The heaviest bundle transaction the mainchain takes, in weight units.
  static constexpr uint64_t kMaxWeight = 400'000;

  SpendUtxos spend_utxos;
  platform::bitcoin::Transaction tx;

  // Builds the bundle transaction for the payouts `bundle_outputs` that spends `spend_utxos`
  // at sidechain height `block_height`, offering `fee` sats. Empty maps and output lists are
  // fine. Throws error::withdrawal_bundle::Error (BundleTooHeavy) above kMaxWeight.
  static WithdrawalBundle create(uint32_t block_height, platform::bitcoin::Amount fee,
                                 SpendUtxos spend_utxos,
                                 std::vector<platform::bitcoin::TxOut> bundle_outputs);

  // The mainchain txid of `tx`.
  hashes::M6id compute_m6id() const;

  // The weight of a bundle with `n` payouts of `s` serialized bytes in all, once the mainchain
  // has added its one 41-byte input; none on 32-bit overflow or above kMaxWeight. Outputs it
  // accepts always pass the weight check of `create`.
  static std::optional<uint64_t> predict_weight(uint32_t n, uint32_t s);
  // Serialized size without witness data of a transaction with these input and output counts
  // and total sizes; none when a 32-bit sum overflows.
  static std::optional<uint32_t> tx_base_size(uint32_t inputs, uint32_t input_size,
                                              uint32_t outputs, uint32_t output_size);

  static constexpr std::string_view kName = "WithdrawalBundle";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("spend_utxos", self.spend_utxos, SpendUtxosAsPairs{});
    v("tx", self.tx, util::BitcoinTransaction{});
  }
  friend bool operator==(const WithdrawalBundle&, const WithdrawalBundle&) = default;
};

// OpenAPI: "WithdrawalBundle", its pairs as closed two-item arrays of the inline outpoint and
// output schemas and its transaction a reference to "bitcoin.Transaction".
schema::Component describe(std::type_identity<WithdrawalBundle>);

// All unspent withdrawal outputs to one mainchain address, with their summed values and fees.
struct AggregatedWithdrawal {
  platform::bitcoin::Address main_address;
  std::unordered_map<transaction::outpoint::OutPoint, transaction::output::Output> spend_utxos;
  platform::bitcoin::Amount value = 0;
  platform::bitcoin::Amount main_fee = 0;

  // Orders by main fee, then value, then the address's own order; `spend_utxos` takes no part.
  // Bundles are filled in the reverse of this order.
  friend std::weak_ordering operator<=>(const AggregatedWithdrawal& a,
                                        const AggregatedWithdrawal& b) {
    if (auto c = a.main_fee <=> b.main_fee; c != 0) return c;
    if (auto c = a.value <=> b.value; c != 0) return c;
    return a.main_address <=> b.main_address;
  }
};

// The sidechain's drivechain output script: OP_RETURN, a push of the slot byte, OP_TRUE
// (6a 01 58 51). Built on first use, then shared read-only.
const platform::bitcoin::Script& op_drivechain_script();

}  // namespace halvern_types
