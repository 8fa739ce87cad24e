#include "fuzz/samples.hpp"

#include "platform/bitcoin/address.hpp"
#include "platform/frost/frost.hpp"

namespace quorvel_fuzz {

namespace ht = halvern_types;
namespace tx = halvern_types::transaction;
using platform::codec::Bytes;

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

Samples::Samples() {
  const platform::frost::SigningKey key = platform::frost::SigningKey::generate();
  auth = {key.verifying_key(), platform::frost::sign(key, Bytes{1})};
  value = {filled_address(1), tx::Amount{5}};
  withdrawal = {filled_address(2),
                tx::output::content::Withdrawal{
                    1, 2, platform::bitcoin::Address::parse("bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4")}};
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

const Samples& samples() {
  static const Samples s;
  return s;
}

}  // namespace quorvel_fuzz
