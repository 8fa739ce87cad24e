/*
 * Converts the simulator's chain records into the protobuf messages that the validator service
 * sends. header_info covers what is the same for every sidechain; block_info adds what one
 * sidechain sees and calls fill_event for each event in recorded order. The records are only read.
 */
#include "tests/support/wire.hpp"

#include "platform/bitcoin/consensus.hpp"
#include "platform/bitcoin/hex.hpp"

namespace quorvel_sim {
namespace {

namespace mc = vesk::mainchain::v1;

// Does no reversing itself: callers pass a hash's to_string(), which is already in reversed order.
void set_reverse(vesk::common::v1::ReverseHex* out, const std::string& text) { out->mutable_hex()->set_value(text); }

void fill_event(mc::BlockInfo::Event& out, const BlockEvent& event) {
  if (const auto* d = std::get_if<DepositEvent>(&event)) {
    mc::Deposit& dep = *out.mutable_deposit();
    dep.mutable_sequence_number()->set_value(d->sequence_number);
    set_reverse(dep.mutable_outpoint()->mutable_txid(), d->outpoint.txid.to_string());
    dep.mutable_outpoint()->mutable_vout()->set_value(d->outpoint.vout);
    platform::codec::ByteView text(reinterpret_cast<const uint8_t*>(d->address.data()), d->address.size());
    // The address travels as the hex of its characters, so "qrvl:ab" is sent as 7172766c3a6162.
    dep.mutable_output()->mutable_address()->mutable_hex()->set_value(btc::hex_encode(text));
    dep.mutable_output()->mutable_value_sats()->set_value(d->value_sats);
    return;
  }
  // std::get throws for any other alternative, so a new kind of event needs its own branch before
  // this line.
  const auto& b = std::get<BundleEvent>(event);
  mc::WithdrawalBundleEvent& w = *out.mutable_withdrawal_bundle();
  w.mutable_m6id()->mutable_hex()->set_value(btc::hex_encode(b.m6id.bytes()));
  switch (b.status) {
    // Calling the mutable accessor is what marks the empty message as present.
    case BundleStatus::Submitted: w.mutable_event()->mutable_submitted(); break;
    case BundleStatus::Failed: w.mutable_event()->mutable_failed(); break;
    case BundleStatus::Succeeded: {
      auto& s = *w.mutable_event()->mutable_succeeded();
      s.mutable_sequence_number()->set_value(b.sequence_number);
      if (b.transaction) s.mutable_transaction()->mutable_hex()->set_value(btc::to_consensus_hex(*b.transaction));
      break;
    }
  }
}

}  // namespace

mc::BlockHeaderInfo header_info(const BlockRecord& block) {
  mc::BlockHeaderInfo out;
  set_reverse(out.mutable_block_hash(), block.hash.to_string());
  set_reverse(out.mutable_prev_block_hash(), block.block.header.prev_blockhash.to_string());
  out.set_height(block.height);
  out.mutable_work()->mutable_hex()->set_value(btc::hex_encode(block.work));
  out.set_timestamp(block.block.header.time);
  return out;
}

mc::BlockInfo block_info(const BlockRecord& block, uint32_t sidechain_id) {
  mc::BlockInfo out;
  if (sidechain_id != halvern_types::kSidechainSlot) return out;
  // Without a commitment the field stays unset, so a client can tell none from an empty one.
  if (block.bmm_commitment) out.mutable_bmm_commitment()->mutable_hex()->set_value(btc::hex_encode(*block.bmm_commitment));
  for (const BlockEvent& event : block.events) fill_event(*out.add_events(), event);
  return out;
}

}  // namespace quorvel_sim
