/*
 * Pins the stored bytes and JSON text of header and block info records, then the ordering and
 * copying of the two-way-peg collection and the version constant. Small builders make records from
 * a seed, and the tests compare them with sizes, offsets and texts mostly written out by hand, so
 * a layout change made in both encoder and decoder still fails. Round trips cover the storage
 * decoders, and damaged bytes cover their refusals.
 */
#include "lib/types/proto/mainchain/block_info.hpp"

#include <gtest/gtest.h>

#include <string>

#include "lib/types/proto/mainchain/two_way_peg_data.hpp"
#include "lib/types/version.hpp"
#include "platform/codec/codec.hpp"
#include "platform/record/json.hpp"
#include "platform/record/storage.hpp"

namespace halvern::types::proto::mainchain {
namespace {

namespace util = halvern_types::util;
using halvern_types::WithdrawalBundleEvent;
using halvern_types::WithdrawalBundleEventStatus;

// Counts up from first, so filled(1) holds 1 to 32. As the bytes all differ, a reversed or shifted
// hash can't pass for the right one.
std::array<std::uint8_t, 32> filled(std::uint8_t first) {
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

// Assembles the integer by hand instead of using the codec under test. The caller must leave eight
// bytes from offset on, as nothing here checks the range.
std::uint64_t le64_at(const platform::codec::Bytes& bytes, std::size_t offset) {
  std::uint64_t out = 0;
  for (std::size_t i = 0; i < 8; ++i) out |= std::uint64_t{bytes[offset + i]} << (8 * i);
  return out;
}

BlockHeaderInfo header(std::uint8_t seed, const Work& work) {
  return {MainBlockHash(filled(seed)), MainBlockHash(filled(seed + 1)), 7, work};
}

// Deposits differ only in txid and account: tx_index 5, vout 3 and value 1000 are fixed, and the
// expected JSON below repeats them.
Deposit deposit(std::uint8_t seed, bool game) {
  Deposit d;
  d.tx_index = 5;
  d.outpoint = MainOutPoint{MainTxid(filled(seed)), 3};
  d.output = Output{halvern_types::address::Address(), halvern_types::transaction::output::Content(std::uint64_t{1000})};
  if (game) d.game_account = filled(9);
  return d;
}

BlockEvent bundle_event(std::uint8_t seed, WithdrawalBundleEventStatus status) {
  return BlockEvent(WithdrawalBundleEvent{halvern_types::hashes::M6id{filled(seed)}, status});
}

TEST(BlockHeaderInfo, StoresIn124BytesWithLengthPrefixesAndBigEndianWork) {
  // Zero and one show that leading zero bytes are kept, and 2^255 + 77 sets the top bit, so it
  // needs all 32 bytes.
  for (const Work& work : {Work(0), Work(1), Work((Work(1) << 255) + 77)}) {
    BlockHeaderInfo info = header(0, work);
    platform::codec::Bytes bytes = platform::record::to_bytes(info);
    // 40 + 40 + 4 + 40: three length-prefixed 32-byte fields and the height. An ASSERT, because
    // the indexed reads below need the full length.
    ASSERT_EQ(bytes.size(), 124u);
    EXPECT_EQ(platform::record::storage_size(info), 124u);
    for (std::size_t offset : {0, 40, 84}) EXPECT_EQ(le64_at(bytes, offset), 32u) << offset;
    EXPECT_EQ(bytes[8], 0x00);    // block hash in internal order
    EXPECT_EQ(bytes[48], 0x01);   // parent likewise
    EXPECT_EQ(bytes[80], 7);      // height
    EXPECT_EQ(platform::record::from_bytes<BlockHeaderInfo>(bytes), info);
  }
  platform::codec::Bytes one = platform::record::to_bytes(header(0, 1));
  // The work's own bytes start at 84 + 8 = 92, and big-endian order puts the 1 in the last of
  // them.
  EXPECT_EQ(std::vector<std::uint8_t>(one.begin() + 92, one.end()),
            [] { std::vector<std::uint8_t> v(32, 0); v[31] = 1; return v; }());
}

TEST(BlockHeaderInfo, JsonShowsHashesReversedAndWorkAsBigEndianHex) {
  std::string json = platform::record::to_json(header(0, 1)).dump();
  std::string reversed_first = MainBlockHash(filled(0)).to_string();
  EXPECT_EQ(reversed_first.substr(0, 4), "1f1e");
  EXPECT_EQ(json, R"({"block_hash":")" + reversed_first + R"(","prev_block_hash":")" +
                      MainBlockHash(filled(1)).to_string() + R"(","height":7,"work":")" + std::string(63, '0') +
                      R"(1"})");
}

TEST(BlockInfo, StorageLayout) {
  // One option tag byte and an eight-byte count, all zero for no commitment and no events.
  EXPECT_EQ(platform::record::to_bytes(BlockInfo{}), platform::codec::Bytes(9, 0));

  BlockInfo bundle{std::nullopt, {bundle_event(0, WithdrawalBundleEventStatus::Submitted)}};
  platform::codec::Bytes bytes = platform::record::to_bytes(bundle);
  // The event's 48 bytes are a 4-byte index, an 8-byte length, the 32-byte id and a 4-byte status.
  ASSERT_EQ(bytes.size(), 9u + 48u);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 9, bytes.begin() + 13), (std::vector<std::uint8_t>{1, 0, 0, 0}));
  EXPECT_EQ(le64_at(bytes, 13), 32u);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 4, bytes.end()), (std::vector<std::uint8_t>{2, 0, 0, 0}));

  // Commitment: tag and 32 raw bytes. Deposit: index, tx_index, 44-byte outpoint, 32-byte
  // output, game account tag (and 32 bytes).
  BlockInfo full{halvern_types::hashes::BlockHash(filled(4)),
                 {BlockEvent(deposit(1, false)), BlockEvent(deposit(2, true)),
                  bundle_event(3, WithdrawalBundleEventStatus::Failed)}};
  // The sum is 33 + 8 + 89 + 121 + 48 = 299 bytes; an absent account costs just its tag byte.
  EXPECT_EQ(platform::record::storage_size(full), 33u + 8u + (4 + 8 + 44 + 32 + 1) + (4 + 8 + 44 + 32 + 33) + 48u);
  EXPECT_EQ(platform::record::from_bytes<BlockInfo>(platform::record::to_bytes(full)), full);
}

TEST(BlockInfo, StorageDecodingRefusesMalformedBytes) {
  platform::codec::Bytes good = platform::record::to_bytes(BlockInfo{std::nullopt, {bundle_event(0, WithdrawalBundleEventStatus::Confirmed)}});
  struct Case {
    std::string name;
    std::size_t offset;
    std::uint8_t value;
  };
  // Without a commitment the tag is byte 0 and the count bytes 1 to 8, so the event index starts
  // at 9 and the id's length at 13. Each case damages one byte of a fresh copy, so a throw has a
  // single cause.
  for (const Case& c : {Case{"option tag 2", 0, 2}, Case{"variant index 2", 9, 2}, Case{"hash length 31", 13, 31}}) {
    platform::codec::Bytes bad = good;
    bad[c.offset] = c.value;
    EXPECT_THROW(platform::record::from_bytes<BlockInfo>(bad), platform::codec::DecodeError) << c.name;
  }
  platform::codec::Bytes cut(good.begin(), good.end() - 1);
  EXPECT_THROW(platform::record::from_bytes<BlockInfo>(cut), platform::codec::DecodeError);
  platform::codec::Bytes header_bytes = platform::record::to_bytes(header(0, 5));
  header_bytes[84] = 33;
  EXPECT_THROW(platform::record::from_bytes<BlockHeaderInfo>(header_bytes), platform::codec::DecodeError);
}

TEST(BlockInfo, JsonAndDeposits) {
  BlockInfo info{halvern_types::hashes::BlockHash(filled(0)),
                 {BlockEvent(deposit(1, true)), bundle_event(2, WithdrawalBundleEventStatus::Confirmed),
                  BlockEvent(deposit(3, false))}};
  std::string account = "[";
  for (int i = 9; i < 41; ++i) account += std::to_string(i) + (i < 40 ? "," : "]");
  const std::string output = R"({"address":")" + std::string(20, '1') + R"(","content":{"Value":1000}})";
  // The commitment appears in plain byte order, while txids and the m6id appear reversed, which is
  // why the expected id is rendered through MainTxid.
  std::string expected = R"({"bmm_commitment":")" + util::to_hex(filled(0)) + R"(","events":[{"Deposit":{"tx_index":5,"outpoint":")" +
                         MainTxid(filled(1)).to_string() + R"(:3","output":)" + output + R"(,"game_account":)" + account +
                         R"(}},{"WithdrawalBundle":{"m6id":")" + MainTxid(filled(2)).to_string() +
                         R"(","status":"Confirmed"}},{"Deposit":{"tx_index":5,"outpoint":")" + MainTxid(filled(3)).to_string() +
                         R"(:3","output":)" + output + R"(,"game_account":null}}]})";
  EXPECT_EQ(platform::record::to_json(info).dump(), expected);

  std::vector<MainTxid> seen;
  for (const Deposit& d : info.deposits()) seen.push_back(d.outpoint.txid);
  EXPECT_EQ(seen, (std::vector<MainTxid>{MainTxid(filled(1)), MainTxid(filled(3))}));
}

TEST(TwoWayPegData, KeepsInsertionOrderAndMovesARepeatedHashToTheEnd) {
  const MainBlockHash a(filled(1)), b(filled(2)), c(filled(3));
  BlockInfo with_deposit{std::nullopt, {BlockEvent(deposit(1, false))}};
  BlockInfo with_bundle{std::nullopt, {bundle_event(1, WithdrawalBundleEventStatus::Submitted)}};

  TwoWayPegData data;
  EXPECT_EQ(data.latest_deposit_block_hash(), std::nullopt);
  data.insert(a, with_deposit);
  data.insert(b, BlockInfo{});
  data.insert(c, with_bundle);
  EXPECT_EQ(data.latest_deposit_block_hash(), a);  // the last entry has only a bundle event
  EXPECT_EQ(data.latest_withdrawal_bundle_event_block_hash(), c);

  data.insert(a, with_bundle);  // replaces a's info and moves it last
  std::vector<MainBlockHash> order;
  for (const auto& [hash, info] : data.entries()) order.push_back(hash);
  EXPECT_EQ(order, (std::vector<MainBlockHash>{b, c, a}));
  // Here a and c hold only bundle events and b is empty: replacing a's info also dropped the
  // deposit it had.
  EXPECT_EQ(data.latest_deposit_block_hash(), std::nullopt);

  data.insert(b, with_deposit);
  TwoWayPegData copy = data;  // the copy's index points into its own entries
  // Changes the original after the copy was taken; the copy must still find c's old bundle info.
  data.insert(c, with_deposit);
  ASSERT_NE(copy.find(c), nullptr);
  EXPECT_EQ(*copy.find(c), with_bundle);
  EXPECT_EQ(copy.size(), 3u);
  auto deposits = copy.deposits();
  ASSERT_EQ(deposits.size(), 1u);
  EXPECT_EQ(deposits[0].first, b);
  auto owned = std::move(copy).into_deposits();
  ASSERT_EQ(owned.size(), 1u);
  EXPECT_EQ(owned[0].second, std::vector<Deposit>{deposit(1, false)});
}

TEST(Version, IsTheParsedSoftwareVersion) {
  // Repeats the version as a literal, so a version bump must change it here too.
  EXPECT_EQ(halvern::types::VERSION, halvern_types::Version::from_semver("0.18.6"));
}

}  // namespace
}  // namespace halvern::types::proto::mainchain
