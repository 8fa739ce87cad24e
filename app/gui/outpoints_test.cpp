/*
 * Checks the order and the texts that the window gives outpoints. The order tests give every entry
 * a distinct amount, sort, and read the amounts back to see where each entry went. The text test
 * runs one outpoint of each kind through kind_text and short_text, with hash bytes chosen so that
 * stored and reversed order give different texts.
 */
#include "app/gui/outpoints.hpp"

#include <gtest/gtest.h>

namespace quorvel_node::gui {
namespace {

namespace op = halvern_types::transaction::outpoint;
using halvern_types::hashes::Hash;

Hash filled(uint8_t b) {
  Hash h;
  h.fill(b);
  return h;
}

// The amount serves as a tag that identifies the entry after sorting; the address plays no part.
Output value(uint64_t sats) { return Output{halvern_types::address::Address(), halvern_types::transaction::output::Content(sats)}; }

// Expects 5, 4, 2, 3, 1. Hash 0x11 beats 0x22 although its index is 7; under 0x22, index 256 (00
// 01 00 00) precedes 1 (01 00 00 00). The coinbase and the deposit come last despite their lower
// hash bytes, because the kind is compared first.
TEST(OutPointOrder, KindFirstThenHashBytesThenLittleEndianIndex) {
  const OutPoint regular_1 = op::Regular{halvern_types::hashes::Txid(filled(0x22)), 1};
  const OutPoint regular_256 = op::Regular{halvern_types::hashes::Txid(filled(0x22)), 256};
  const OutPoint regular_lower_hash = op::Regular{halvern_types::hashes::Txid(filled(0x11)), 7};
  const OutPoint coinbase = op::Coinbase{halvern_types::hashes::CoinbaseTxid(filled(0x00)), 0};
  platform::bitcoin::OutPoint main{platform::bitcoin::Txid(filled(0x00)), 0};
  const OutPoint deposit = op::Deposit{main};

  std::vector<std::pair<OutPoint, Output>> entries = {
      {deposit, value(1)}, {regular_1, value(2)}, {coinbase, value(3)}, {regular_256, value(4)}, {regular_lower_hash, value(5)}};
  sort_by_key(entries);
  std::vector<uint64_t> order;
  for (const auto& [point, output] : entries) order.push_back(halvern_types::transaction::get_value(output));
  // The numeric outpoint order would put index 1 before 256; the key order does not.
  EXPECT_EQ(order, (std::vector<uint64_t>{5, 4, 2, 3, 1}));
}

TEST(OutPointOrder, SortIsStableForEqualKeys) {
  const OutPoint point = op::Regular{halvern_types::hashes::Txid(filled(1)), 0};
  std::vector<std::pair<OutPoint, Output>> entries = {{point, value(1)}, {point, value(2)}};
  sort_by_key(entries);
  // With two entries, finding amount 1 still in front also fixes the place of amount 2.
  EXPECT_EQ(halvern_types::transaction::get_value(entries[0].second), 1u);
}

TEST(OutPointText, KindAndShortForm) {
  struct Case {
    OutPoint point;
    std::string kind, short_form;
  };
  // Bytes 00 to 1f: the first four give "00010203" as stored and "1f1e1d1c" when reversed.
  std::array<uint8_t, 32> ascending{};
  for (size_t i = 0; i < 32; ++i) ascending[i] = static_cast<uint8_t>(i);
  const Case cases[] = {
      {op::Regular{halvern_types::hashes::Txid(ascending), 3}, "regular", "00010203:3"},
      {op::Coinbase{halvern_types::hashes::CoinbaseTxid(ascending), 256}, "coinbase", "00010203:256"},
      // A mainchain txid shows byte-reversed, as the mainchain shows it.
      {op::Deposit{platform::bitcoin::OutPoint{platform::bitcoin::Txid(ascending), 0}}, "deposit", "1f1e1d1c:0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kind_text(c.point), c.kind);
    EXPECT_EQ(short_text(c.point), c.short_form);
  }
  EXPECT_EQ(short_address(halvern_types::address::Address()), "11111111");
}

}  // namespace
}  // namespace quorvel_node::gui
