// Conversions of the enforcer's answers into the node's own records. Each decides which fields
// are required, decodes the hex wrappers and maps enumerations, and stops at the first fault
// with one `halvern::types::proto::Error` (thrown): `MissingField` naming the absent field and
// the message being converted, or the hex wrappers' errors (hex.hpp). Fields are looked at in
// the order the comments give; each is decoded before the next is looked at unless noted.
//
// Protobuf-heavy: include from .cpp files only.
#pragma once

#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "lib/types/proto/error.hpp"
#include "lib/types/proto/generated.hpp"
#include "lib/types/proto/mainchain/block_info.hpp"
#include "lib/types/proto/mainchain/chain_info.hpp"
#include "lib/types/proto/mainchain/two_way_peg_data.hpp"
#include "types/withdrawal_bundle_event.hpp"
#include "vesk/mainchain/v1/records.pb.h"
#include "vesk/mainchain/v1/validator.pb.h"

namespace halvern::types::proto::mainchain {

// Required `block_hash`, `prev_block_hash` (byte-reversed hex), `work` (32 consensus-hex bytes
// read as a little-endian number); `height` copied; the timestamp dropped.
BlockHeaderInfo try_from(const generated::BlockHeaderInfo& message);

// `bmm_commitment` optional (32 consensus-hex bytes, the sidechain hash in stored order); each
// event in order.
BlockInfo try_from(const generated::BlockInfo& message);

// Required `header_info`, converted; then required `block_info`, converted.
std::pair<BlockHeaderInfo, BlockInfo> try_from(const generated::GetBlockInfoResponse::Info& message);

// The oneof `event` is required; a deposit or a bundle event.
BlockEvent try_from(const generated::BlockInfo::Event& message);

// Required `sequence_number`, `outpoint`, `output` (all three tested first). The game account
// is the player of a destination text that is a game deposit address, else none (never a
// fault). Then the outpoint and the output are converted.
Deposit try_from(const generated::Deposit& message);

// Required `address` (hex of the destination text). A text that is not UTF-8, or neither a
// sidechain address nor a game deposit address, is logged at WARN "Ignoring invalid deposit
// address" and pays the all-zero address; a game deposit address pays it without a log line.
// Then required `value_sats`: the content `Value`.
Output try_from(const generated::Deposit::Output& message);

// Required `txid` (byte-reversed hex), then required `vout`.
MainOutPoint try_from(const generated::OutPoint& message);

// Required `m6id` (consensus hex, the bytes as they stand), then required `event`.
halvern_types::WithdrawalBundleEvent try_from(const generated::WithdrawalBundleEvent& message);

// The oneof `event` is required: Failed -> Failed, Succeeded -> Confirmed (its payload
// unread), Submitted -> Submitted.
halvern_types::WithdrawalBundleEventStatus try_from(const generated::WithdrawalBundleEvent::Event& message);

// Required `event`, then as below.
Event try_from(const generated::SubscribeEventsResponse& message);
// The oneof `event` is required. ConnectBlock: required `header_info` and `block_info` (both
// tested first), converted. DisconnectBlock: its `block_hash`, required and decoded, but named
// "disconnect_block" in errors.
Event try_from(const generated::SubscribeEventsResponse::Event& message);

// `network` as a raw number: 2 to 5 are mainnet, regtest, signet, testnet; 0 and 1 are
// `InvalidEnumVariant` ("NETWORK_UNSPECIFIED", "NETWORK_UNKNOWN"); anything else is
// `UnknownEnumTag` naming the bare message "GetChainInfoResponse".
ChainInfo try_from(const generated::GetChainInfoResponse& message);

// Each item: required `block_header_info`, converted; required `block_info`, converted;
// inserted under the header's hash (a repeated hash moves to the end with the later info).
TwoWayPegData try_from(const generated::GetTwoWayPegDataResponse& message);

// The BMM commitments of a block and its ancestors, the block's own first.
using BmmCommitments = std::vector<std::optional<halvern_types::hashes::BlockHash>>;

// The answer's `result` choice (required): the commitments, or the block-not-found side.
std::variant<BmmCommitments, BlockNotFoundError> try_from(
    const generated::GetBmmHStarCommitmentResponse& message);
// The head is the message's own `commitment`, then one entry per ancestor in order; an absent
// commitment is none.
BmmCommitments try_from(const generated::GetBmmHStarCommitmentResponse::Commitment& message);
std::optional<halvern_types::hashes::BlockHash> try_from(
    const generated::GetBmmHStarCommitmentResponse::OptionalCommitment& message);
// Required `block_hash` (byte-reversed hex).
BlockNotFoundError try_from(const generated::GetBmmHStarCommitmentResponse::BlockNotFoundError& message);

}  // namespace halvern::types::proto::mainchain
