#include "lib/net/peer/message.hpp"
#include "lib/state/block.hpp"
#include "platform/record/debug.hpp"

#include <algorithm>

#include "platform/blake3/blake3.hpp"
#include "platform/record/canonical.hpp"
#include "platform/record/storage.hpp"

namespace halvern::net::peer {

namespace {

// "QRVL" as a little-endian u32.
constexpr uint32_t kQrvl = 0x4C565251;

std::string optional_debug(const std::optional<std::string>& inner) {
  return inner ? "Some(" + *inner + ")" : "None";
}

template <class T, class F>
std::optional<std::string> map_debug(const std::optional<T>& v, F f) {
  if (!v) return std::nullopt;
  return f(*v);
}

std::string height_debug(const std::optional<uint32_t>& height) {
  return optional_debug(map_debug(height, [](uint32_t h) { return std::to_string(h); }));
}

std::string id_debug(const std::optional<PeerStateId>& id) {
  return optional_debug(map_debug(id, [](const PeerStateId& i) { return i.debug_string(); }));
}

template <class T>
Bytes with_magic(uint32_t magic, const T& message) {
  Bytes out;
  out.reserve(4 + static_cast<size_t>(platform::record::storage_size(message)));
  platform::codec::VectorSink sink(out);
  platform::codec::Writer<platform::codec::VectorSink> w(sink);
  w.le<uint32_t>(magic);
  platform::record::write_storage(w, message);
  return out;
}

// The wire form of an outbound request: its RequestMessage index (one past its own) and body.
struct RequestRef {
  const Request& request;
};
template <platform::codec::ByteSink S>
void encode_storage(platform::codec::Writer<S>& w, const RequestRef& ref) {
  w.template le<uint32_t>(static_cast<uint32_t>(ref.request.index() + 1));
  std::visit([&](const auto& r) { platform::record::write_storage(w, r); },
             static_cast<const Request::variant&>(ref.request));
}

}  // namespace

uint32_t network_magic(halvern_types::Network network) {
  return kQrvl | (static_cast<uint32_t>(network) << 29);
}

std::array<uint8_t, 4> magic_bytes(uint32_t magic) {
  return {static_cast<uint8_t>(magic), static_cast<uint8_t>(magic >> 8), static_cast<uint8_t>(magic >> 16),
          static_cast<uint8_t>(magic >> 24)};
}

uint64_t GetBlockRequest::read_response_limit() const {
  if (!height) platform::fatal("GetBlock height should always be Some in an outbound request");
  return std::max(kMinBlockResponse, 2 * state::block::body_size_limit(*height) + 4096);
}

uint64_t GetHeadersRequest::read_response_limit() const {
  if (!height) platform::fatal("GetHeaders height should always be Some in an outbound request");
  return std::min(kMaxHeadersResponse, (uint64_t{*height} + 1) * 2048);
}

std::array<uint8_t, 32> Request::hash() const {
  platform::blake3::Hasher hasher;
  platform::codec::Writer w(hasher);
  w.u8(static_cast<uint8_t>(index()));
  std::visit(
      [&](const auto& r) {
        using T = std::remove_cvref_t<decltype(r)>;
        if constexpr (std::is_same_v<T, GetBlockRequest>) {
          w.bytes(r.block_hash.as_bytes());
        } else if constexpr (std::is_same_v<T, GetHeadersRequest>) {
          // A std::set iterates in ascending byte order already.
          platform::record::write_canonical_length(w, r.start.size());
          for (const BlockHash& h : r.start) w.bytes(h.as_bytes());
          w.bytes(r.end.as_bytes());
        } else {
          platform::record::write_canonical(w, r.transaction);
        }
      },
      static_cast<const variant&>(*this));
  return hasher.finalize();
}

uint64_t Request::read_response_limit() const {
  return std::visit(
      [](const auto& r) -> uint64_t {
        using T = std::remove_cvref_t<decltype(r)>;
        if constexpr (std::is_same_v<T, PushTransactionRequest>)
          return 256;
        else
          return r.read_response_limit();
      },
      static_cast<const variant&>(*this));
}

std::string GetBlockRequest::debug_string() const {
  return "GetBlockRequest { block_hash: " + block_hash.to_string() + ", descendant_tip: " +
         optional_debug(map_debug(descendant_tip, [](const Tip& t) { return platform::record::debug_string(t); })) + ", ancestor: " +
         optional_debug(map_debug(ancestor, [](const BlockHash& h) { return h.to_string(); })) +
         ", peer_state_id: " + id_debug(peer_state_id) + ", height: " + height_debug(height) + " }";
}

std::string GetHeadersRequest::debug_string() const {
  std::string out = "GetHeadersRequest { start: {";
  bool first = true;
  for (const BlockHash& h : start) {
    out += (first ? "" : ", ") + h.to_string();
    first = false;
  }
  return out + "}, end: " + end.to_string() + ", height: " + height_debug(height) +
         ", peer_state_id: " + id_debug(peer_state_id) + " }";
}

std::string PushTransactionRequest::debug_string() const {
  return "PushTransactionRequest { transaction: " + platform::record::debug_string(transaction) + " }";
}

std::string Request::debug_string() const {
  return std::string(kVariants[index()]) + "(" +
         std::visit([](const auto& r) { return r.debug_string(); }, static_cast<const variant&>(*this)) + ")";
}

std::string RequestMessage::debug_string() const {
  return std::string(kVariants[index()]) + "(" +
         std::visit([](const auto& r) { return r.debug_string(); }, static_cast<const variant&>(*this)) + ")";
}

std::string fmt_headers(const std::vector<Header>& headers) {
  if (headers.empty()) return "[]";
  if (headers.size() == 1) return "[" + platform::record::debug_string(headers.front()) + "]";
  return "[" + platform::record::debug_string(headers.front()) + ", .., " + platform::record::debug_string(headers.back()) + "]";
}

std::string ResponseMessage::debug_string() const {
  return std::visit(
      [](const auto& r) -> std::string {
        using T = std::remove_cvref_t<decltype(r)>;
        if constexpr (std::is_same_v<T, Block>)
          return "Block(" + platform::record::debug_string(r) + ")";
        else if constexpr (std::is_same_v<T, Headers>)
          return "Headers(" + fmt_headers(r.headers) + ")";
        else if constexpr (std::is_same_v<T, NoBlock>)
          return "NoBlock { block_hash: " + r.block_hash.to_string() + " }";
        else if constexpr (std::is_same_v<T, NoHeader>)
          return "NoHeader { block_hash: " + r.block_hash.to_string() + " }";
        else if constexpr (std::is_same_v<T, TransactionAccepted>)
          return "TransactionAccepted(" + r.txid.to_string() + ")";
        else
          return "TransactionRejected(" + r.txid.to_string() + ")";
      },
      static_cast<const variant&>(*this));
}

Bytes encode_request(uint32_t magic, const Request& request) { return with_magic(magic, RequestRef{request}); }

Bytes encode_heartbeat(uint32_t magic, const PeerState& state) {
  // Variant 0 of RequestMessage, then the state.
  Bytes out = with_magic(magic, std::tuple<uint32_t, const PeerState&>(0, state));
  return out;
}

Bytes encode_response(uint32_t magic, const ResponseMessage& response) { return with_magic(magic, response); }

Bytes encode_response_body(const ResponseMessage& response) { return platform::record::to_bytes(response); }

RequestMessage decode_request(ByteView body) { return platform::record::from_bytes<RequestMessage>(body); }

ResponseMessage decode_response(ByteView body) { return platform::record::from_bytes<ResponseMessage>(body); }

void decode_storage(platform::codec::Reader& r, GetBlockRequest& out) {
  out = GetBlockRequest{};
  out.block_hash = BlockHash(r.array<32>());
}

void decode_storage(platform::codec::Reader& r, GetHeadersRequest& out) {
  out = GetHeadersRequest{};
  // Every member takes 32 bytes of input, so the count cannot outrun what was received.
  const uint64_t n = r.le<uint64_t>();
  for (uint64_t i = 0; i < n; ++i) out.start.insert(BlockHash(r.array<32>()));
  out.end = BlockHash(r.array<32>());
}

}  // namespace halvern::net::peer
