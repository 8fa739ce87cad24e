// The peer messages as a peer sends them: a request or an answer read from the bytes after the
// magic writes back, through the encoders the node sends with, to the bytes it came from.
// GetHeaders' `start` is a set whose order a peer may choose and whose repeats collapse, so a
// request holding one instead writes back to bytes that read back to the same request.
#include <algorithm>

#include "fuzz/samples.hpp"
#include "fuzz/target.hpp"
#include "lib/net/peer/message.hpp"

namespace quorvel_fuzz {
namespace {

using platform::codec::ByteView;
using platform::codec::Bytes;
namespace peer = halvern::net::peer;

const uint32_t kMagic = peer::network_magic(halvern_types::Network::Regtest);

Bytes without_magic(Bytes bytes) { return Bytes(bytes.begin() + 4, bytes.end()); }

// The bytes the node writes for `message`, after the magic.
Bytes encoded(const peer::RequestMessage& message) {
  return std::visit(
      [](const auto& m) {
        using T = std::remove_cvref_t<decltype(m)>;
        if constexpr (std::is_same_v<T, peer::Heartbeat>)
          return without_magic(peer::encode_heartbeat(kMagic, m.state));
        else
          return without_magic(peer::encode_request(kMagic, peer::Request(m)));
      },
      static_cast<const peer::RequestMessage::variant&>(message));
}

bool same(const peer::RequestMessage& a, const peer::RequestMessage& b) {
  return static_cast<const peer::RequestMessage::variant&>(a) == static_cast<const peer::RequestMessage::variant&>(b);
}

bool is_prefix(const Bytes& bytes, ByteView input) {
  return bytes.size() <= input.size() && std::equal(bytes.begin(), bytes.end(), input.begin());
}

void request(ByteView input) {
  peer::RequestMessage message;
  try {
    message = peer::decode_request(input);
  } catch (const platform::codec::DecodeError&) {
    return;
  }
  const Bytes again = encoded(message);
  if (is_prefix(again, input)) return;
  if (!std::holds_alternative<peer::GetHeadersRequest>(message))
    throw Finding("the request read writes back to other bytes");
  try {
    if (!same(peer::decode_request(again), message) || encoded(peer::decode_request(again)) != again)
      throw Finding("the headers request written reads back to another request");
  } catch (const platform::codec::DecodeError& e) {
    throw Finding(std::string("the headers request written does not read back: ") + e.what());
  }
}

void response(ByteView input) {
  peer::ResponseMessage message;
  try {
    message = peer::decode_response(input);
  } catch (const platform::codec::DecodeError&) {
    return;
  }
  if (!is_prefix(peer::encode_response_body(message), input))
    throw Finding("the answer read writes back to other bytes");
}

peer::PeerState state_with_tip() {
  peer::TipInfo info;
  info.block_height = 7;
  info.tip = {halvern_types::hashes::BlockHash(filled32(1)), platform::bitcoin::BlockHash(filled32(2))};
  info.total_work = peer::Work(12345);
  return {info, {0, 1, 2}};
}

std::vector<Bytes> request_seeds() {
  const halvern_types::hashes::BlockHash a(filled32(3)), b(filled32(4));
  const peer::AuthorizedTransaction pushed{samples().transaction, {samples().auth, samples().auth}};
  return {
      without_magic(peer::encode_heartbeat(kMagic, state_with_tip())),
      without_magic(peer::encode_heartbeat(kMagic, peer::PeerState{})),
      without_magic(peer::encode_request(kMagic, peer::GetBlockRequest{.block_hash = a})),
      without_magic(peer::encode_request(kMagic, peer::GetHeadersRequest{.start = {a, b}, .end = b})),
      without_magic(peer::encode_request(kMagic, peer::GetHeadersRequest{.start = {}, .end = a})),
      without_magic(peer::encode_request(kMagic, peer::PushTransactionRequest{pushed})),
  };
}

std::vector<Bytes> response_seeds() {
  const halvern_types::hashes::BlockHash a(filled32(5));
  std::vector<Bytes> out;
  for (const peer::ResponseMessage& m :
       {peer::ResponseMessage(samples().block),
        peer::ResponseMessage(peer::Headers{{samples().header, samples().header}}),
        peer::ResponseMessage(peer::NoBlock{a}), peer::ResponseMessage(peer::NoHeader{a}),
        peer::ResponseMessage(peer::TransactionAccepted{halvern_types::hashes::Txid(filled32(6))}),
        peer::ResponseMessage(peer::TransactionRejected{halvern_types::hashes::Txid(filled32(7))})})
    out.push_back(peer::encode_response_body(m));
  return out;
}

}  // namespace

std::span<const Target> wire_targets() {
  static const Target table[] = {
      {"peer_request", &request, &request_seeds},
      {"peer_response", &response, &response_seeds},
  };
  return table;
}

}  // namespace quorvel_fuzz
