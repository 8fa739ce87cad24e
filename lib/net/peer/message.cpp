/*
 * Turns peer messages into stream bytes and back, and works out a request's identity and the
 * largest answer it may draw. Encoders that send the magic go through `with_magic`, and the record
 * library writes the fields through the storage hooks. Decoding takes the bytes after the magic;
 * for block and header requests it ends in the two hooks at the bottom, which leave the local-only
 * fields absent.
 */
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
  // Request numbers GetBlock, GetHeaders and PushTransaction 0, 1 and 2, while RequestMessage puts
  // Heartbeat first, so they travel as 1, 2 and 3. The two variants must keep the same order for
  // this shift to hold.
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
  // The floor decides while the body limit is at most 5,240,832 bytes: 2 × 5,240,832 + 4096 is
  // exactly 10,485,760.
  return std::max(kMinBlockResponse, 2 * state::block::body_size_limit(*height) + 4096);
}

uint64_t GetHeadersRequest::read_response_limit() const {
  if (!height) platform::fatal("GetHeaders height should always be Some in an outbound request");
  // Widened before the addition, since a height of 4,294,967,295 would wrap to 0 in 32 bits.
  // Height 99 allows 204,800 bytes; from height 131,071 on the cap holds.
  return std::min(kMaxHeadersResponse, (uint64_t{*height} + 1) * 2048);
}

std::array<uint8_t, 32> Request::hash() const {
  // A std::set of hashes iterates in ascending byte order, as the identity wants.
  platform::blake3::Hasher hasher;
  platform::record::write_canonical(hasher, *this);
  return hasher.finalize();
}

uint64_t Request::read_response_limit() const {
  return std::visit(
      [](const auto& r) -> uint64_t {
        using T = std::remove_cvref_t<decltype(r)>;
        // PushTransactionRequest has no limit method, so the choice must be made at compile time;
        // a plain `if` would not build.
        if constexpr (std::is_same_v<T, PushTransactionRequest>)
          return 256;
        else
          return r.read_response_limit();
      },
      static_cast<const variant&>(*this));
}

std::string HashSetDebug::debug_string(const std::set<BlockHash>& hashes) {
  std::string out = "{";
  for (const BlockHash& h : hashes) out += (out.size() > 1 ? ", " : "") + h.to_string();
  return out + "}";
}

std::string fmt_headers(const std::vector<Header>& headers) {
  // Two headers already take the short form, dots included, though nothing lies between them.
  if (headers.size() < 2) return platform::record::debug_string(headers);
  return "[" + platform::record::debug_string(headers.front()) + ", .., " + platform::record::debug_string(headers.back()) + "]";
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
  // Clears whatever a reused `out` held, so no local-only field survives.
  out = GetBlockRequest{};
  out.block_hash = BlockHash(r.array<32>());
}

void decode_storage(platform::codec::Reader& r, GetHeadersRequest& out) {
  out = GetHeadersRequest{};
  // Every member takes 32 bytes of input, so the count cannot outrun what was received.
  const uint64_t n = r.le<uint64_t>();
  // The count comes from the peer, so nothing is reserved for it; one that is too large runs out
  // of input and throws. Duplicates merge in the set, so `start` can end up with fewer than `n`
  // members.
  for (uint64_t i = 0; i < n; ++i) out.start.insert(BlockHash(r.array<32>()));
  out.end = BlockHash(r.array<32>());
}

}  // namespace halvern::net::peer
