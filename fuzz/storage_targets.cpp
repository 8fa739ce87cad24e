// Storage decoders of the chain data model, the game state, the archive's own records and the
// peer records kept on disk or sent in heartbeats: a successful read re-encodes to exactly the
// bytes it consumed, so one value has one stored form.
#include <map>
#include <set>

#include "fuzz/samples.hpp"
#include "fuzz/target.hpp"
#include "lib/archive/encoding.hpp"
#include "lib/net/peer/peer_state.hpp"
#include "platform/record/storage.hpp"
#include "types/net/peer.hpp"

namespace quorvel_fuzz {
namespace {

using platform::codec::ByteView;
using platform::codec::Bytes;
namespace ht = halvern_types;
namespace tx = halvern_types::transaction;

// Reads a T (as adapter A stores it) from the front of `input`; a value read must write back
// to the bytes it came from.
template <class T, class A = void>
void round_trip(ByteView input) {
  platform::codec::Reader r(input);
  T value{};
  try {
    platform::record::read_storage_as<A>(r, value);
  } catch (const platform::codec::DecodeError&) {
    return;
  }
  const ByteView consumed = input.first(input.size() - r.remaining());
  const Bytes again = platform::record::to_bytes_as<A>(value);
  if (!std::equal(again.begin(), again.end(), consumed.begin(), consumed.end()))
    throw Finding("the value read writes back to other bytes");
}

template <class T, class A = void>
std::vector<Bytes> seeds_of(std::initializer_list<T> values) {
  std::vector<Bytes> out;
  for (const T& v : values) out.push_back(platform::record::to_bytes_as<A>(v));
  return out;
}

#define QUORVEL_STORAGE_ROW(name, Type, ...)                                     \
  Target {                                                                       \
    name, &round_trip<Type>, [] { return seeds_of<Type>({__VA_ARGS__}); }        \
  }

// A record stored through a field adapter.
#define QUORVEL_STORAGE_AS_ROW(name, Type, Adapter, ...)                                        \
  Target {                                                                                      \
    name, &round_trip<Type, Adapter>, [] { return seeds_of<Type, Adapter>({__VA_ARGS__}); }     \
  }

namespace archive = halvern::archive;
namespace peer = halvern::net::peer;
using halvern_types::util::MainchainHash;
using platform::record::Each;
using platform::record::Entries;

archive::MainBlockHash main_hash(uint8_t b) { return archive::MainBlockHash(filled32(b)); }

peer::PeerState peer_state_with_tip() {
  peer::TipInfo info;
  info.block_height = 0x01020304;
  info.tip = {ht::hashes::BlockHash(filled32(0xab)), main_hash(0xcd)};
  info.total_work = archive::Work(0x0102);
  return {info, {0, 18, 6}};
}

}  // namespace

std::span<const Target> storage_targets() {
  static const Target table[] = {
      QUORVEL_STORAGE_ROW("storage_address", ht::address::Address, filled_address(1)),
      QUORVEL_STORAGE_ROW("storage_outpoint", tx::outpoint::OutPoint, samples().outpoint,
                          tx::outpoint::Regular{ht::hashes::Txid(filled32(9)), 1}),
      QUORVEL_STORAGE_ROW("storage_inpoint", tx::InPoint,
                          tx::InPoint{tx::InPointWithdrawal{ht::hashes::M6id{filled32(14)}}},
                          tx::InPoint{tx::InPointRegular{ht::hashes::Txid(filled32(15)), 3}}),
      QUORVEL_STORAGE_ROW("storage_output", tx::Output, samples().value, samples().withdrawal,
                          samples().deposit),
      QUORVEL_STORAGE_ROW("storage_spent_output", tx::SpentOutput,
                          tx::SpentOutput{samples().deposit,
                                          tx::InPointRegular{ht::hashes::Txid(filled32(15)), 3}}),
      QUORVEL_STORAGE_ROW("storage_node_hash", ht::NodeHash, ht::NodeHash::some(filled32(16))),
      QUORVEL_STORAGE_ROW("storage_proof", ht::Proof, samples().transaction.proof),
      QUORVEL_STORAGE_ROW("storage_authorization", ht::authorization::Authorization,
                          samples().auth),
      QUORVEL_STORAGE_ROW("storage_transaction", tx::Transaction, samples().transaction),
      QUORVEL_STORAGE_ROW("storage_authorized_transaction", tx::Authorized<tx::Transaction>,
                          tx::Authorized<tx::Transaction>{samples().transaction,
                                                          {samples().auth, samples().auth}}),
      QUORVEL_STORAGE_ROW("storage_block_header", ht::block::Header, samples().header),
      QUORVEL_STORAGE_ROW("storage_block_body", ht::block::body::Body, samples().block.body),
      QUORVEL_STORAGE_ROW("storage_block", ht::block::Block, samples().block),
      QUORVEL_STORAGE_ROW("storage_accumulator", ht::Accumulator, ht::Accumulator{},
                          samples().accumulator),
      QUORVEL_STORAGE_ROW("storage_game", quorvel_core::game::Game, samples().game),
      QUORVEL_STORAGE_ROW("storage_txid_set", std::set<ht::hashes::Txid>,
                          std::set<ht::hashes::Txid>{ht::hashes::Txid(filled32(1)),
                                                     ht::hashes::Txid(filled32(2))}),
      QUORVEL_STORAGE_AS_ROW("archive_main_hash_list", std::vector<archive::MainBlockHash>,
                             Each<MainchainHash>,
                             std::vector<archive::MainBlockHash>{main_hash(2), main_hash(1)}),
      QUORVEL_STORAGE_AS_ROW("archive_main_hash_set", archive::MainHashSet, Each<MainchainHash>,
                             archive::MainHashSet{main_hash(1), main_hash(2), main_hash(3)}),
      QUORVEL_STORAGE_AS_ROW("archive_bmm_results", archive::BmmResults, Entries<MainchainHash>,
                             archive::BmmResults{{main_hash(1), ht::BmmResult::Verified},
                                                 {main_hash(2), ht::BmmResult::Failed}}),
      QUORVEL_STORAGE_AS_ROW("archive_work", archive::Work,
                             halvern::types::proto::mainchain::WorkCodec, archive::Work(0),
                             archive::Work(0x0102) << 200),
      QUORVEL_STORAGE_ROW("storage_peer_state", peer::PeerState, peer_state_with_tip(),
                          peer::PeerState{std::nullopt, {1, 2, 3}}),
      QUORVEL_STORAGE_ROW("storage_peer_address", ht::net::peer::Address,
                          ht::net::peer::Address::parse("example.com"),
                          ht::net::peer::Address::parse("1.2.3.4:80"),
                          ht::net::peer::Address::parse("[2001:db8::1]:9")),
  };
  return table;
}

}  // namespace quorvel_fuzz
