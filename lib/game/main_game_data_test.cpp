/*
 * Checks how scripts sorted by transaction become game data: which entries are kept, which
 * transaction holds the BMM request, and how a fee turns into sats. Helpers build scripts byte by
 * byte, and tests then lengthen, shorten or move them to meet the exact size and position rules.
 * The stored form is checked byte by byte as well, because a change of layout would make records
 * already written unreadable.
 */
#include "lib/game/main_game_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "types/test_fixtures.hpp"
#include "platform/record/storage.hpp"

namespace halvern::game {
namespace {

using halvern_types::testing::filled32;
using platform::bitcoin::BlockHash;
using quorvel_core::entry::Buy;
using quorvel_core::entry::Cashout;
using quorvel_core::entry::Entry;

// The signature is filled with a non-zero byte, so a signature lost between encoding and decoding
// would show up in a comparison.
Entry buy_entry(uint8_t player, uint64_t nonce) {
  Entry e{.action = Buy{.round = 1, .keys = 2, .max_price = 1'000'000}, .nonce = nonce, .expires = 10};
  e.player.fill(player);
  e.sig.fill(0x5a);
  return e;
}

Entry cashout_entry(uint8_t player) {
  Entry e{.action = Cashout{.amount = 7, .dest = {}}, .nonce = 3, .expires = 10};
  e.player.fill(player);
  return e;
}

// The slot defaults to 0x58 (88); another value gives a commitment of the right shape that must
// not be matched.
Bytes commitment(const std::array<uint8_t, 32>& h_star, uint8_t slot = 0x58) {
  Bytes s = {0x6a, 0x25, 0xd1, 0x61, 0x73, 0x68, slot};
  s.insert(s.end(), h_star.begin(), h_star.end());
  return s;
}

Bytes request(const std::array<uint8_t, 32>& h_star, const BlockHash& prev) {
  Bytes s = {0x6a, 0x44, 0x00, 0xbf, 0x00, 0x58};
  s.insert(s.end(), h_star.begin(), h_star.end());
  s.insert(s.end(), prev.bytes().begin(), prev.bytes().end());
  return s;
}

// Takes its own copy, so the caller's script stays as it was.
Bytes appended(Bytes s, uint8_t extra) {
  s.push_back(extra);
  return s;
}

TEST(MainGameData, StorageEncodingLayout) {
  // Thirteen bytes: `n_tx` in 4 little-endian bytes, an entry count of 0 in 8, and the option tag
  // 0 for no bid.
  EXPECT_EQ(platform::record::to_bytes(MainGameData{.n_tx = 1}),
            (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  const MainGameData full{.n_tx = 2, .entries = {buy_entry(1, 1).encode()}, .bmm_bid = 10'000};
  const Bytes bytes = platform::record::to_bytes(full);
  // 4 for `n_tx`, 8 for the count, 8 for the entry's length, 128 for the entry, and 9 for the tag
  // and bid make 157.
  ASSERT_EQ(bytes.size(), 157u);
  EXPECT_EQ(Bytes(bytes.begin() + 4, bytes.begin() + 20), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 128, 0, 0, 0, 0, 0, 0, 0}));
  // Tag 1, then 10,000, which is 0x2710 and so starts with 0x10, 0x27 in little-endian order.
  EXPECT_EQ(Bytes(bytes.end() - 9, bytes.end()), (Bytes{1, 0x10, 0x27, 0, 0, 0, 0, 0, 0}));

  // Stored values are read from the front; what follows is ignored.
  Bytes longer = appended(bytes, 0xff);
  EXPECT_EQ(platform::record::from_bytes<MainGameData>(longer), full);
}

TEST(MainGameData, StorageDecodeFailures) {
  Bytes bytes = platform::record::to_bytes(MainGameData{.n_tx = 1, .bmm_bid = 5});
  // One byte short, the bid's u64 is incomplete. That must throw, not read as a smaller number.
  EXPECT_THROW(platform::record::from_bytes<MainGameData>(Bytes(bytes.begin(), bytes.end() - 1)),
               platform::codec::DecodeError);
  // With no entries the tag follows `n_tx` and the count, at offset 4 + 8 = 12. Only 0 and 1 are
  // valid tags.
  bytes[12] = 2;  // the option tag
  EXPECT_THROW(platform::record::from_bytes<MainGameData>(bytes), platform::codec::DecodeError);
  // A huge entry count must not allocate from it.
  Bytes huge = {1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0};
  EXPECT_THROW(platform::record::from_bytes<MainGameData>(huge), platform::codec::DecodeError);
}

// The three-byte payload in the middle is skipped without an exception, and the entries around it
// keep their order.
TEST(MainGameData, DecodeEntriesKeepsThoseThatDecode) {
  const MainGameData data{.n_tx = 2, .entries = {buy_entry(1, 1).encode(), Bytes{1, 2, 3}, cashout_entry(2).encode()}};
  EXPECT_EQ(data.decode_entries(), (std::vector<Entry>{buy_entry(1, 1), cashout_entry(2)}));
}

TEST(GameData, EntriesOutsideTheCoinbaseInBlockAndOutputOrder) {
  Bytes short_payload = buy_entry(9, 9).encode();
  short_payload.pop_back();
  // OP_RETURN and OP_PUSHDATA1 with a length that matches the shortened payload. The script itself
  // is well formed; only the entry inside is one byte short.
  Bytes short_script = {0x6a, 0x4c, static_cast<uint8_t>(short_payload.size())};
  short_script.insert(short_script.end(), short_payload.begin(), short_payload.end());

  // The coinbase entry of player 7 is ignored for its position. In the third transaction the short
  // payload and the script with a byte after its push are left out, yet the valid entry behind
  // them is still found.
  const ScriptLists lists = {
      {buy_entry(7, 1).script(), commitment(filled32(1))},
      {buy_entry(1, 1).script(), Bytes{0x51}, cashout_entry(2).script()},
      {short_script, appended(buy_entry(8, 1).script(), 0), buy_entry(3, 4).script()},
      {},
  };
  EXPECT_EQ(game_data(lists),
            (std::vector<Bytes>{buy_entry(1, 1).encode(), cashout_entry(2).encode(), buy_entry(3, 4).encode()}));
  EXPECT_TRUE(game_data({}).empty());
}

TEST(BmmRequest, PairsTheFirstCommitmentWithTheFirstMatchingRequest) {
  const auto h1 = filled32(0x11), h2 = filled32(0x22);
  const BlockHash prev(filled32(0xaa)), other_prev(filled32(0xbb));
  struct Case {
    const char* name;
    ScriptLists lists;
    BlockHash prev;
    std::optional<size_t> want;
  };
  // `want` is an index into the lists, with the coinbase at 0. With two commitments only the first
  // counts, so the request for `h2` at index 1 is passed over and the one for `h1` at index 2 is
  // returned. One extra byte, 71 instead of 70 or 40 instead of 39, is enough to rule a script
  // out.
  const Case cases[] = {
      {"no transactions", {}, prev, std::nullopt},
      {"empty coinbase", {{}, {request(h1, prev)}}, prev, std::nullopt},
      {"no commitment", {{Bytes{0x51}}, {request(h1, prev)}}, prev, std::nullopt},
      {"match", {{Bytes{0x51}, commitment(h1)}, {Bytes{0x51}}, {Bytes{0x00}, request(h1, prev)}}, prev, 2},
      {"first of two commitments",
       {{commitment(h1), commitment(h2)}, {request(h2, prev)}, {request(h1, prev)}}, prev, 2},
      {"first of two requests", {{commitment(h1)}, {request(h1, prev)}, {request(h1, prev)}}, prev, 1},
      {"request for another parent", {{commitment(h1)}, {request(h1, other_prev)}}, prev, std::nullopt},
      {"request of 71 bytes", {{commitment(h1)}, {appended(request(h1, prev), 0)}}, prev, std::nullopt},
      {"commitment of 40 bytes", {{appended(commitment(h1), 0)}, {request(h1, prev)}}, prev, std::nullopt},
      {"commitment for another slot", {{commitment(h1, 0x57)}, {request(h1, prev)}}, prev, std::nullopt},
      {"request only in the coinbase", {{commitment(h1), request(h1, prev)}}, prev, std::nullopt},
      {"all-zero parent", {{commitment(h1)}, {request(h1, BlockHash())}}, BlockHash(), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(bmm_request(c.lists, c.prev), c.want) << c.name;
}

TEST(FeeSats, RoundsHalfAwayFromZeroAndSaturates) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // 0.000000014 coins are 1.4 sats and give 1, while 0.000000005 are 0.5 and round up to 1.
  // Infinity must be caught before the conversion, since casting a double outside the u64 range is
  // undefined.
  const std::pair<double, uint64_t> cases[] = {
      {0.0001, 10'000},
      {0.000000025, 3},
      {0.000000005, 1},
      {0.000000014, 1},
      {0.12345678, 12'345'678},
      {21'000'000.0, 2'100'000'000'000'000},
      {0.0, 0},
      {-1.0, 0},
      {-0.000000004, 0},
      {std::nan(""), 0},
      {184467440737.09551615, kMax},
      {1e30, kMax},
      {std::numeric_limits<double>::infinity(), kMax},
  };
  for (const auto& [coins, sats] : cases) EXPECT_EQ(fee_sats(coins), sats) << coins;
}

}  // namespace
}  // namespace halvern::game
