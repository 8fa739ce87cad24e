// The peer-to-peer messages and their bytes on a QUIC stream.
//
// A stream carries the 4-byte network magic, then one message in the storage and peer-message
// encoding, then its end; nothing else frames it. Requests travel as `RequestMessage` (u32
// variant index: 0 Heartbeat, 1 GetBlock, 2 GetHeaders, 3 PushTransaction), answers as
// `ResponseMessage` (0 Block, 1 Headers, 2 NoBlock, 3 NoHeader, 4 TransactionAccepted,
// 5 TransactionRejected). Decoding reads one message from the front of the bytes, ignores what
// follows, and fails with platform::codec::DecodeError on truncation, an unknown variant, an
// option tag other than 0 or 1, or a byte string that is not 32 bytes long.
//
// Request records also hold local-only fields that never travel and take no part in the
// request's identity (`hash`): they come back with the answer so that the node can check it.
// A request decoded from a peer has them all absent.
//
// Debug forms come from the field lists (platform/record/debug.hpp): a request shows as
// "GetBlock(GetBlockRequest { block_hash: <hex>, descendant_tip: None, .. })", a response as
// "Block(Block { .. })", "Headers(<fmt_headers>)", "NoBlock { block_hash: <hex> }" or
// "TransactionAccepted(<hex>)".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "lib/net/peer/peer_state.hpp"
#include "platform/codec/codec.hpp"
#include "platform/record/record.hpp"
#include "types/block.hpp"
#include "types/hashes.hpp"
#include "types/network.hpp"
#include "types/tip.hpp"
#include "types/transaction.hpp"

namespace halvern::net::peer {

using halvern_types::Tip;
using halvern_types::block::Block;
using halvern_types::block::Header;
using halvern_types::hashes::BlockHash;
using halvern_types::hashes::Txid;
using AuthorizedTransaction = halvern_types::transaction::Authorized<halvern_types::transaction::Transaction>;
using platform::codec::ByteView;
using platform::codec::Bytes;

// ---- Network magic ----

// "QRVL" read as a little-endian u32, with the network's index in bits 29 and up: on the wire
// 51 52 56 4C on mainnet, 51 52 56 6C on regtest.
uint32_t network_magic(halvern_types::Network network);
// The magic's four bytes as they are sent (little-endian).
std::array<uint8_t, 4> magic_bytes(uint32_t magic);

// ---- Requests ----

// The largest answer to a GetHeaders request, whatever height a peer claims.
inline constexpr uint64_t kMaxHeadersResponse = uint64_t{256} << 20;
// The smallest cap of a block answer.
inline constexpr uint64_t kMinBlockResponse = 10'485'760;
// The cap of a request that a peer sends us.
inline constexpr uint64_t kMaxRequestSize = 102'400;

// The field lists below name every field for the debug form; the local-only ones are left out
// of the canonical encoding (the request's identity) and the storage hooks at the end of this
// header write only what travels.
struct GetBlockRequest {
  BlockHash block_hash{};                     // the only field on the wire
  std::optional<Tip> descendant_tip{};        // local: the peer tip the block is fetched for
  std::optional<BlockHash> ancestor{};        // local: last common ancestor with our tip
  std::optional<PeerStateId> peer_state_id{}; // local: the heartbeat that caused the request
  std::optional<uint32_t> height{};           // local: the block's height, sizes the answer's cap

  static constexpr std::string_view kName = "GetBlockRequest";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("block_hash", self.block_hash);
    v("descendant_tip", self.descendant_tip, platform::record::skip_canonical);
    v("ancestor", self.ancestor, platform::record::skip_canonical);
    v("peer_state_id", self.peer_state_id, platform::record::skip_canonical);
    v("height", self.height, platform::record::skip_canonical);
  }

  // 2 × the body-size limit at `height` + 4 KiB, never below kMinBlockResponse: the storage
  // encoding of a block is larger than the canonical one that the limit measures. An outbound
  // request without `height` is a broken invariant.
  uint64_t read_response_limit() const;
  friend bool operator==(const GetBlockRequest&, const GetBlockRequest&) = default;
};

// The debug form of a set of hashes: "{<a>, <b>}".
struct HashSetDebug {
  static std::string debug_string(const std::set<BlockHash>& hashes);
};

struct GetHeadersRequest {
  std::set<BlockHash> start{};  // may be empty; sent in ascending order
  BlockHash end{};
  std::optional<uint32_t> height{};          // local: height of `end`
  std::optional<PeerStateId> peer_state_id{};  // local

  static constexpr std::string_view kName = "GetHeadersRequest";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("start", self.start, HashSetDebug{});
    v("end", self.end);
    v("height", self.height, platform::record::skip_canonical);
    v("peer_state_id", self.peer_state_id, platform::record::skip_canonical);
  }

  // (height + 1) × 2048 in 64 bits, clamped to kMaxHeadersResponse. An outbound request without
  // `height` is a broken invariant ("GetHeaders height should always be Some in an outbound
  // request").
  uint64_t read_response_limit() const;
  friend bool operator==(const GetHeadersRequest&, const GetHeadersRequest&) = default;
};

struct PushTransactionRequest {
  AuthorizedTransaction transaction;
  static constexpr std::string_view kName = "PushTransactionRequest";
  template <class Self, class V>
  static void fields(Self& self, V&& v) { v("transaction", self.transaction); }
  friend bool operator==(const PushTransactionRequest&, const PushTransactionRequest&) = default;
};

// An outbound request.
struct Request : std::variant<GetBlockRequest, GetHeadersRequest, PushTransactionRequest> {
  using variant::variant;
  static constexpr std::array<std::string_view, 3> kVariants = {"GetBlock", "GetHeaders", "PushTransaction"};
  static constexpr bool kHoldsNamedRecords = true;

  // The request's identity: BLAKE3 of its canonical encoding, which is its tag byte (0, 1, 2)
  // and its wire fields, with GetHeaders' `start` as a u32 count and the members in ascending
  // order and a transaction in its canonical encoding. Local-only fields do not count.
  std::array<uint8_t, 32> hash() const;
  // The most bytes its answer may take after the magic: the record's own limit, 256 for
  // PushTransaction.
  uint64_t read_response_limit() const;
};

// A heartbeat: the sender's state; encoded as the state, shown as "Heartbeat(PeerState { .. })".
struct Heartbeat {
  PeerState state;
  static constexpr std::string_view kName = "Heartbeat";
  static constexpr bool kTransparent = true;
  template <class Self, class V>
  static void fields(Self& self, V&& v) { v("state", self.state); }
  friend bool operator==(const Heartbeat&, const Heartbeat&) = default;
};

// A message a peer sends us on a stream it opened.
struct RequestMessage : std::variant<Heartbeat, GetBlockRequest, GetHeadersRequest, PushTransactionRequest> {
  using variant::variant;
  static constexpr std::array<std::string_view, 4> kVariants = {"Heartbeat", "GetBlock", "GetHeaders",
                                                                "PushTransaction"};
  static constexpr bool kHoldsNamedRecords = true;
};

// ---- Responses ----

// The log form of a header list: "[]", "[<header>]", or "[<first>, .., <last>]".
std::string fmt_headers(const std::vector<Header>& headers);

// Shows a header list in its log form.
struct HeaderListDebug {
  static std::string debug_string(const std::vector<Header>& headers) { return fmt_headers(headers); }
};

struct Headers {
  std::vector<Header> headers;
  static constexpr bool kTransparent = true;
  template <class Self, class V>
  static void fields(Self& self, V&& v) { v("headers", self.headers, HeaderListDebug{}); }
  friend bool operator==(const Headers&, const Headers&) = default;
};
struct NoBlock {
  BlockHash block_hash;
  template <class Self, class V>
  static void fields(Self& self, V&& v) { v("block_hash", self.block_hash); }
  friend bool operator==(const NoBlock&, const NoBlock&) = default;
};
struct NoHeader {
  BlockHash block_hash;
  template <class Self, class V>
  static void fields(Self& self, V&& v) { v("block_hash", self.block_hash); }
  friend bool operator==(const NoHeader&, const NoHeader&) = default;
};
struct TransactionAccepted {
  Txid txid;
  static constexpr bool kTransparent = true;
  template <class Self, class V>
  static void fields(Self& self, V&& v) { v("txid", self.txid); }
  friend bool operator==(const TransactionAccepted&, const TransactionAccepted&) = default;
};
struct TransactionRejected {
  Txid txid;
  static constexpr bool kTransparent = true;
  template <class Self, class V>
  static void fields(Self& self, V&& v) { v("txid", self.txid); }
  friend bool operator==(const TransactionRejected&, const TransactionRejected&) = default;
};

struct ResponseMessage
    : std::variant<Block, Headers, NoBlock, NoHeader, TransactionAccepted, TransactionRejected> {
  using variant::variant;
  static constexpr std::array<std::string_view, 6> kVariants = {
      "Block", "Headers", "NoBlock", "NoHeader", "TransactionAccepted", "TransactionRejected"};
  static constexpr bool kHoldsNamedRecords = true;
};

// ---- Stream bytes ----

// The magic's bytes followed by the message.
Bytes encode_request(uint32_t magic, const Request& request);
Bytes encode_heartbeat(uint32_t magic, const PeerState& state);
Bytes encode_response(uint32_t magic, const ResponseMessage& response);
// The response alone, without the magic (answers encoded ahead of sending).
Bytes encode_response_body(const ResponseMessage& response);

// One message from the bytes after the magic. Throws platform::codec::DecodeError.
RequestMessage decode_request(ByteView body);
ResponseMessage decode_response(ByteView body);

// ---- Storage hooks of the wire records (their local-only fields are not written) ----

template <platform::codec::ByteSink S>
void encode_storage(platform::codec::Writer<S>& w, const GetBlockRequest& v) {
  w.bytes(v.block_hash.as_bytes());
}
template <platform::codec::ByteSink S>
void encode_storage(platform::codec::Writer<S>& w, const GetHeadersRequest& v) {
  w.template le<uint64_t>(v.start.size());
  for (const BlockHash& h : v.start) w.bytes(h.as_bytes());
  w.bytes(v.end.as_bytes());
}
void decode_storage(platform::codec::Reader& r, GetBlockRequest& out);
void decode_storage(platform::codec::Reader& r, GetHeadersRequest& out);

}  // namespace halvern::net::peer
