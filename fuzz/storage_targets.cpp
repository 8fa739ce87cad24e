// Storage decoders of the chain data model and the game state: a successful read re-encodes
// to exactly the bytes it consumed, so one value has one stored form.
#include <map>
#include <set>

#include "fuzz/target.hpp"
#include "platform/frost/frost.hpp"
#include "platform/record/storage.hpp"
#include "quorvel-core/game/game.hpp"
#include "types/accumulator.hpp"
#include "types/block.hpp"
#include "types/transaction.hpp"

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

std::array<uint8_t, 32> filled32(uint8_t b) {
  std::array<uint8_t, 32> out;
  out.fill(b);
  return out;
}

ht::address::Address filled_address(uint8_t b) {
  ht::address::Address::Bytes bytes;
  bytes.fill(b);
  return ht::address::Address(bytes);
}

// Sample values of every record, built once.
struct Samples {
  ht::authorization::Authorization auth;
  tx::Output value, withdrawal, deposit;
  tx::outpoint::OutPoint outpoint;
  tx::Transaction transaction;
  ht::block::Header header;
  ht::block::Block block;
  ht::Accumulator accumulator;
  quorvel_core::game::Game game;

  Samples() {
    const platform::frost::SigningKey key = platform::frost::SigningKey::generate();
    auth = {key.verifying_key(), platform::frost::sign(key, Bytes{1})};
    value = {filled_address(1), tx::Amount{5}};
    withdrawal = {filled_address(2),
                  tx::output::content::Withdrawal{
                      1, 2,
                      platform::bitcoin::Address::parse(
                          "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4")}};
    deposit = {filled_address(3), tx::output::content::GameDeposit{4, filled32(5)}};
    outpoint = tx::outpoint::Deposit{{platform::bitcoin::Txid(filled32(6)), 7}};
    transaction.inputs = {{outpoint, filled32(8)},
                          {tx::outpoint::Regular{ht::hashes::Txid(filled32(9)), 1}, filled32(10)}};
    transaction.proof = ht::Proof{{1, 2}, {ht::NodeHash::some(filled32(11)), ht::NodeHashPlaceholder{}}};
    transaction.outputs = {value, withdrawal, deposit};
    header.prev_side_hash = ht::hashes::BlockHash(filled32(12));
    header.roots = {ht::NodeHashEmpty{}, ht::NodeHash::some(filled32(13))};
    block = {header, ht::block::body::Body::make(
                         std::vector<tx::Authorized<tx::Transaction>>{{transaction, {auth, auth}}},
                         ht::block::body::Coinbase{{1, 2, 3}, {value, deposit}})};
    ht::AccumulatorDiff diff;
    for (uint8_t b = 1; b <= 5; ++b) diff.insert(ht::NodeHash::some(filled32(b)));
    accumulator.apply_diff(std::move(diff));
    quorvel_core::game::Domain domain;
    domain.anchor.fill(0xab);
    domain.slot = 88;
    game = quorvel_core::game::Game::create(quorvel_core::game::Params{}, domain, 100);
    game.deposit(filled32(1), 10);
    game.deposit(filled32(2), 20);
    game.last_buy = quorvel_core::game::LastBuy{.height = 99, .buyers = {{filled32(1), 2}, {filled32(2), 6}}};
    game.streak = quorvel_core::game::Streak{.producer = filled32(5), .count = 4};
  }
};

const Samples& samples() {
  static const Samples s;
  return s;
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
  };
  return table;
}

}  // namespace quorvel_fuzz
