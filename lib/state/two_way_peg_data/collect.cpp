// Collecting the next withdrawal bundle from the unspent withdrawal outputs.
#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include "lib/state/two_way_peg_data/two_way_peg_data.hpp"
#include "platform/bitcoin/compact_size.hpp"
#include "types/error.hpp"
#include "types/error/withdrawal_bundle.hpp"

namespace halvern::state::two_way_peg_data {

namespace {

using halvern_types::AggregatedWithdrawal;
using halvern_types::transaction::output::content::Withdrawal;

// Refuses before adding, so a total can never wrap to a small amount.
void add_checked(uint64_t& sum, uint64_t value) {
  if (value > UINT64_MAX - sum)
    throw Error::transparent(Error::Kind::AmountOverflow, halvern_types::error::AmountOverflow());
  sum += value;
}

}  // namespace

// Merges the unspent withdrawals by main-chain address, ranks the merged entries and takes them
// from the top until the next would make the bundle too heavy. It returns nothing when there are
// no withdrawals, and it only reads the state: recording the bundle is up to the caller.
std::optional<WithdrawalBundle> collect_withdrawal_bundle(const State& state, const Txn& txn,
                                                          uint32_t block_height) {
  std::map<platform::bitcoin::Address, AggregatedWithdrawal> by_address;
  error::db([&] {
    for (const auto& [key, output] : state.dbs().utxos.iter(txn)) {
      const auto* withdrawal = std::get_if<Withdrawal>(&output.content);
      if (!withdrawal) continue;
      auto it = by_address.find(withdrawal->main_address);
      if (it == by_address.end())
        it = by_address
                 .emplace(withdrawal->main_address,
                          AggregatedWithdrawal{.main_address = withdrawal->main_address, .spend_utxos = {},
                                               .value = 0, .main_fee = 0})
                 .first;
      AggregatedWithdrawal& aggregate = it->second;
      // Withdrawals of 300 with fee 10 and 200 with fee 20 to one address become a single output
      // of 500 with fee 30.
      add_checked(aggregate.value, withdrawal->value);
      add_checked(aggregate.main_fee, withdrawal->main_fee);
      aggregate.spend_utxos.emplace(key.to_outpoint(), output);
    }
  });
  if (by_address.empty()) return std::nullopt;

  std::vector<AggregatedWithdrawal> aggregates;
  aggregates.reserve(by_address.size());
  for (auto& [address, aggregate] : by_address) aggregates.push_back(std::move(aggregate));
  // The map yields entries by address; this puts the greatest first, so the ones left out for size
  // are the lowest ranked.
  std::ranges::sort(aggregates, std::greater<>{});

  halvern_types::SpendUtxos spend_utxos;
  std::vector<platform::bitcoin::TxOut> outputs;
  uint64_t fee = 0;
  uint64_t output_bytes = 0;
  for (AggregatedWithdrawal& aggregate : aggregates) {
    platform::bitcoin::Script script = aggregate.main_address.script_pubkey();
    // An output takes 8 bytes for its value, a length prefix and the script: 8 + 1 + 22 = 31 for a
    // 22-byte script.
    output_bytes += 8 + platform::bitcoin::compact_size_len(script.size()) + script.size();
    // A size beyond 32 bits can never fit, like any size predict_weight refuses.
    if (output_bytes > UINT32_MAX) break;
    // The candidate is not in `outputs` yet, hence the plus one; its bytes are already counted.
    const auto weight = WithdrawalBundle::predict_weight(static_cast<uint32_t>(outputs.size() + 1),
                                                         static_cast<uint32_t>(output_bytes));
    // Stops at the first entry that does not fit, without trying smaller ones further down.
    if (!weight) break;
    // Inputs, outputs and fee grow only after the weight check, so all three describe the same
    // entries.
    spend_utxos.insert(aggregate.spend_utxos.begin(), aggregate.spend_utxos.end());
    outputs.push_back({aggregate.value, std::move(script)});
    add_checked(fee, aggregate.main_fee);
  }
  try {
    return WithdrawalBundle::create(block_height, fee, std::move(spend_utxos), std::move(outputs));
  } catch (const halvern_types::error::withdrawal_bundle::Error& e) {
    error::rethrow_transparent(Error::transparent(Error::Kind::WithdrawalBundle, e));
  }
}

}  // namespace halvern::state::two_way_peg_data
