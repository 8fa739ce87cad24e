/*
 * Converts the mainchain enforcer's generated protobuf messages into the node's own records
 * through overloads of one function name, picked by message type. Control starts at an outer
 * message (a stream event, a block entry, peg data, a commitment answer) and passes each nested
 * message to its own overload, down to headers, deposits and outpoints. A fault is thrown where it
 * is found and leaves through the callers above, so a caller gets a whole record or none. Nothing
 * is kept between calls, but converting a deposit output can also write a warning to the log.
 */
#include "lib/types/proto/mainchain/convert.hpp"

#include <string>
#include <string_view>

#include "lib/types/proto/hex.hpp"
#include "platform/codec/codec.hpp"
#include "platform/log/log.hpp"
#include "quorvel-core/entry.hpp"
#include "types/address.hpp"
#include "types/error.hpp"
#include "types/util/hexstr.hpp"

namespace halvern::types::proto::mainchain {
namespace {

namespace g = generated;
using halvern_types::hashes::BlockHash;

// Both deposit address warnings are logged under this target, and the tests compare it literally.
constexpr std::string_view kLogTarget = "halvern::types::proto::mainchain";

// M cannot be deduced from the arguments, so the caller spells it out. It serves only to name the
// message in the error; a wrong M still compiles and blames the wrong message.
template <class M>
void require(bool present, std::string_view field) {
  if (!present) throw Error::missing_field<M>(std::string(field));
}

// The destination text of a deposit when its hex decodes to UTF-8; none otherwise.
std::optional<std::string> destination_text(const g::Deposit::Output& output) {
  // No fault here, as the output's own conversion reports the missing address later, after the
  // outpoint has been converted.
  if (!output.has_address()) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  // A decoding fault is swallowed to keep the order of faults. With txid "xy" and address "zz" the
  // deposit fails on txid; with only the address bad, the output's conversion decodes it again and
  // throws.
  try {
    bytes = hex::decode_bytes<g::Deposit::Output>(output.address(), "address");
  } catch (const Error&) {
    return std::nullopt;
  }
  // The validator's result tests true for bytes that are not UTF-8, so this is the failing branch.
  // An empty address passes and gives an empty text.
  if (platform::codec::validate_utf8(bytes)) return std::nullopt;
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// Presence test and decode alternate field by field, which settles the fault reported: a
// block_hash of "zz" in a message that also lacks work fails as an invalid block_hash.
BlockHeaderInfo try_from(const g::BlockHeaderInfo& message) {
  BlockHeaderInfo out;
  require<g::BlockHeaderInfo>(message.has_block_hash(), "block_hash");
  out.block_hash = reverse_hex::decode<g::BlockHeaderInfo, MainBlockHash>(message.block_hash(), "block_hash");
  require<g::BlockHeaderInfo>(message.has_prev_block_hash(), "prev_block_hash");
  out.prev_block_hash =
      reverse_hex::decode<g::BlockHeaderInfo, MainBlockHash>(message.prev_block_hash(), "prev_block_hash");
  require<g::BlockHeaderInfo>(message.has_work(), "work");
  // The first byte is the least significant, so "01" followed by 62 zeros is work 1.
  out.work = work_from_le_bytes(consensus_hex::decode<g::BlockHeaderInfo>(message.work(), "work"));
  // There is no presence test here, so an unset height converts as the field's default.
  out.height = message.height();
  return out;
}

BlockInfo try_from(const g::BlockInfo& message) {
  BlockInfo out;
  // Only absence is tolerated; a commitment that is present but malformed still throws.
  if (message.has_bmm_commitment()) {
    out.bmm_commitment =
        consensus_hex::decode<g::BlockInfo, BlockHash>(message.bmm_commitment(), "bmm_commitment");
  }
  out.events.reserve(static_cast<std::size_t>(message.events_size()));
  // One bad event throws out of the loop and discards the whole block's conversion.
  for (const g::BlockInfo::Event& event : message.events()) out.events.push_back(try_from(event));
  return out;
}

std::pair<BlockHeaderInfo, BlockInfo> try_from(const g::GetBlockInfoResponse::Info& message) {
  require<g::GetBlockInfoResponse::Info>(message.has_header_info(), "header_info");
  // Converted before block_info is looked at: an empty header_info with no block_info fails on
  // block_hash. ConnectBlock below tests both fields first and would name block_info.
  BlockHeaderInfo header_info = try_from(message.header_info());
  require<g::GetBlockInfoResponse::Info>(message.has_block_info(), "block_info");
  return {std::move(header_info), try_from(message.block_info())};
}

BlockEvent try_from(const g::BlockInfo::Event& message) {
  // Protobuf keeps a choice it does not know as an unknown field and leaves the case unset, so
  // such an event also ends in the missing-field error after the switch.
  switch (message.event_case()) {
    case g::BlockInfo::Event::kDeposit:
      return BlockEvent(try_from(message.deposit()));
    case g::BlockInfo::Event::kWithdrawalBundle:
      return BlockEvent(try_from(message.withdrawal_bundle()));
    case g::BlockInfo::Event::EVENT_NOT_SET:
      break;
  }
  throw Error::missing_field<g::BlockInfo::Event>("event");
}

Deposit try_from(const g::Deposit& message) {
  require<g::Deposit>(message.has_sequence_number(), "sequence_number");
  require<g::Deposit>(message.has_outpoint(), "outpoint");
  require<g::Deposit>(message.has_output(), "output");
  Deposit out;
  // The account has to be taken from the text here, because the converted output keeps only an
  // address, and for a game deposit that is the default one.
  if (std::optional<std::string> text = destination_text(message.output())) {
    out.game_account = quorvel_core::entry::deposit_player(*text);
  }
  out.outpoint = try_from(message.outpoint());
  out.output = try_from(message.output());
  // The enforcer's sequence number becomes the index: sequence_number 4 gives tx_index 4.
  out.tx_index = message.sequence_number().value();
  return out;
}

Output try_from(const g::Deposit::Output& message) {
  require<g::Deposit::Output>(message.has_address(), "address");
  std::vector<std::uint8_t> bytes = hex::decode_bytes<g::Deposit::Output>(message.address(), "address");
  // Stays at its default value unless the text parses below; both warning branches and the game
  // deposit case rely on that.
  halvern_types::address::Address address;
  if (platform::codec::validate_utf8(bytes)) {
    // Bytes that are not UTF-8 have no text form, so they are logged as hex, for example
    // address_bytes=fffe.
    platform::log::warn(kLogTarget, "Ignoring invalid deposit address",
                        {{"address_bytes", halvern_types::util::to_hex(bytes)}});
  } else {
    std::string text(bytes.begin(), bytes.end());
    try {
      address = halvern_types::address::Address::parse(text);
    } catch (const halvern_types::error::ParseAddress&) {
      // Asked only once parsing as a sidechain address has failed. A game deposit address is
      // expected to fail there, so it must not raise the warning.
      if (!quorvel_core::entry::deposit_player(text)) {
        platform::log::warn(kLogTarget, "Ignoring invalid deposit address", {{"address_utf8", text}});
      }
    }
  }
  // Tested after the address has been dealt with, so an output that fails here may already have
  // logged its warning.
  require<g::Deposit::Output>(message.has_value_sats(), "value_sats");
  return Output{address, halvern_types::transaction::output::Content(message.value_sats().value())};
}

MainOutPoint try_from(const g::OutPoint& message) {
  require<g::OutPoint>(message.has_txid(), "txid");
  MainTxid txid = reverse_hex::decode<g::OutPoint, MainTxid>(message.txid(), "txid");
  // vout is a wrapper message, so output index 0 is told apart from an absent vout.
  require<g::OutPoint>(message.has_vout(), "vout");
  return MainOutPoint{txid, message.vout().value()};
}

halvern_types::WithdrawalBundleEvent try_from(const g::WithdrawalBundleEvent& message) {
  require<g::WithdrawalBundleEvent>(message.has_m6id(), "m6id");
  // Not reversed, unlike txid: hex ending in "0a" puts 0x0a in the last byte here, but in the
  // first byte of a txid.
  halvern_types::hashes::M6id m6id{consensus_hex::decode<g::WithdrawalBundleEvent>(message.m6id(), "m6id")};
  // This tests the enclosing message only. An event that is present but has no choice set passes,
  // then fails in the overload below under the same field name and another message name.
  require<g::WithdrawalBundleEvent>(message.has_event(), "event");
  return {m6id, try_from(message.event())};
}

halvern_types::WithdrawalBundleEventStatus try_from(const g::WithdrawalBundleEvent::Event& message) {
  using Status = halvern_types::WithdrawalBundleEventStatus;
  switch (message.event_case()) {
    case g::WithdrawalBundleEvent::Event::kFailed:
      return Status::Failed;
    case g::WithdrawalBundleEvent::Event::kSucceeded:
      return Status::Confirmed;
    case g::WithdrawalBundleEvent::Event::kSubmitted:
      return Status::Submitted;
    case g::WithdrawalBundleEvent::Event::EVENT_NOT_SET:
      break;
  }
  throw Error::missing_field<g::WithdrawalBundleEvent::Event>("event");
}

Event try_from(const g::SubscribeEventsResponse& message) {
  require<g::SubscribeEventsResponse>(message.has_event(), "event");
  return try_from(message.event());
}

Event try_from(const g::SubscribeEventsResponse::Event& message) {
  using M = g::SubscribeEventsResponse::Event;
  switch (message.event_case()) {
    case M::kConnectBlock: {
      const M::ConnectBlock& connect = message.connect_block();
      // Both tests come before either conversion, so a missing block_info is reported even when
      // the header is bad too.
      require<M::ConnectBlock>(connect.has_header_info(), "header_info");
      require<M::ConnectBlock>(connect.has_block_info(), "block_info");
      BlockHeaderInfo header_info = try_from(connect.header_info());
      return Event(ConnectBlock{std::move(header_info), try_from(connect.block_info())});
    }
    case M::kDisconnectBlock: {
      const M::DisconnectBlock& disconnect = message.disconnect_block();
      require<M::DisconnectBlock>(disconnect.has_block_hash(), "disconnect_block");
      return Event(DisconnectBlock{
          reverse_hex::decode<M::DisconnectBlock, MainBlockHash>(disconnect.block_hash(), "disconnect_block")});
    }
    case M::EVENT_NOT_SET:
      break;
  }
  throw Error::missing_field<M>("event");
}

ChainInfo try_from(const g::GetChainInfoResponse& message) {
  using platform::bitcoin::Network;
  // Protobuf can hold an enum number that has no enumerator. Switching on the plain integer sends
  // it to the default branch, and the error can then show the number, such as 6 or -1.
  const std::int32_t raw = static_cast<std::int32_t>(message.network());
  switch (raw) {
    case g::NETWORK_UNSPECIFIED:
      throw Error::invalid_enum_variant<g::GetChainInfoResponse>("network", "NETWORK_UNSPECIFIED");
    case g::NETWORK_UNKNOWN:
      throw Error::invalid_enum_variant<g::GetChainInfoResponse>("network", "NETWORK_UNKNOWN");
    case g::NETWORK_MAINNET:
      return {Network::Mainnet};
    case g::NETWORK_REGTEST:
      return {Network::Regtest};
    case g::NETWORK_SIGNET:
      return {Network::Signet};
    case g::NETWORK_TESTNET:
      return {Network::Testnet};
    default:
      throw Error::unknown_enum_tag("network", "GetChainInfoResponse", raw);
  }
}

TwoWayPegData try_from(const g::GetTwoWayPegDataResponse& message) {
  using Item = g::GetTwoWayPegDataResponse::ResponseItem;
  TwoWayPegData out;
  for (const Item& item : message.blocks()) {
    require<Item>(item.has_block_header_info(), "block_header_info");
    BlockHeaderInfo header_info = try_from(item.block_header_info());
    require<Item>(item.has_block_info(), "block_info");
    // Only the hash of the header is kept, as the key, yet the whole header is converted first, so
    // an item lacking work fails as well.
    out.insert(header_info.block_hash, try_from(item.block_info()));
  }
  return out;
}

std::variant<BmmCommitments, BlockNotFoundError> try_from(const g::GetBmmHStarCommitmentResponse& message) {
  using M = g::GetBmmHStarCommitmentResponse;
  // A commitment choice that is set but empty is still an answer: it yields a list with one empty
  // entry, not a fault.
  switch (message.result_case()) {
    case M::kCommitment:
      return try_from(message.commitment());
    case M::kBlockNotFound:
      return try_from(message.block_not_found());
    case M::RESULT_NOT_SET:
      break;
  }
  throw Error::missing_field<M>("result");
}

BmmCommitments try_from(const g::GetBmmHStarCommitmentResponse::Commitment& message) {
  using M = g::GetBmmHStarCommitmentResponse::Commitment;
  BmmCommitments out;
  out.reserve(static_cast<std::size_t>(message.ancestor_commitments_size()) + 1);
  if (message.has_commitment()) {
    out.emplace_back(consensus_hex::decode<M, BlockHash>(message.commitment(), "commitment"));
  } else {
    // An entry is added even without a commitment, so index 0 stays the block itself and index 1
    // its first listed ancestor. Leaving it out would shift every ancestor by one.
    out.emplace_back(std::nullopt);
  }
  for (const auto& ancestor : message.ancestor_commitments()) out.push_back(try_from(ancestor));
  return out;
}

std::optional<BlockHash> try_from(const g::GetBmmHStarCommitmentResponse::OptionalCommitment& message) {
  using M = g::GetBmmHStarCommitmentResponse::OptionalCommitment;
  if (!message.has_commitment()) return std::nullopt;
  return consensus_hex::decode<M, BlockHash>(message.commitment(), "commitment");
}

BlockNotFoundError try_from(const g::GetBmmHStarCommitmentResponse::BlockNotFoundError& message) {
  using M = g::GetBmmHStarCommitmentResponse::BlockNotFoundError;
  require<M>(message.has_block_hash(), "block_hash");
  return {reverse_hex::decode<M, MainBlockHash>(message.block_hash(), "block_hash")};
}

}  // namespace halvern::types::proto::mainchain
