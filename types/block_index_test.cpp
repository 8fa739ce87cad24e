/*
 * Pins down the outward forms of a block's peg events and of the report on a block: stored bytes,
 * JSON text and OpenAPI components. Storage and JSON cases write the expected form out by hand,
 * read it back, then damage or vary the input to fix how it is refused. The schema cases compare
 * ordered lists of nested component names, since a report's list is assembled from those of its
 * items.
 */
#include "types/block_index.hpp"

#include <gtest/gtest.h>

#include "types/schema.hpp"
#include "types/test_fixtures.hpp"

namespace halvern_types {
namespace {

using namespace testing;
using transaction::outpoint::Deposit;
using transaction::outpoint::OutPoint;
using transaction::outpoint::Regular;
using transaction::output::Output;

hashes::M6id m6id_one() {
  // Only byte 0 is set so that byte order shows: storage puts the 1 first, while the JSON text
  // puts it last.
  hashes::M6id m;
  m.bytes[0] = 1;
  return m;
}

TEST(BlockIndexEvents, StorageLayout) {
  // Two empty lists are two u64 counts of zero, 8 + 8 = 16 bytes.
  EXPECT_EQ(platform::record::to_bytes(BlockIndexEvents{}), Bytes(16, 0));
  EXPECT_EQ(platform::record::from_bytes<BlockIndexEvents>(Bytes(16, 0)), BlockIndexEvents{});

  const OutPoint regular = Regular{hashes::Txid(filled32(0xaa)), 0x01020304};
  BlockIndexEvents spend{{}, {{regular, m6id_one()}}};
  // In order: deposit count 0, spend count 1, a u32 variant index 0, the txid, the vout with its
  // lowest byte first, then the M6id behind a u64 length of 0x20, which is 32. That makes 96
  // bytes.
  EXPECT_EQ(hex(platform::record::to_bytes(spend)),
            "0000000000000000" "0100000000000000"
            "00000000" + repeat("aa", 32) + "04030201"
            "2000000000000000" "01" + repeat("00", 31));

  const OutPoint deposit = Deposit{{platform::bitcoin::Txid(filled32(0xbb)), 2}};
  BlockIndexEvents both{{{deposit, Output{filled_address(3), uint64_t{9}}}},
                        {{deposit, m6id_one()}}};
  Bytes bytes = platform::record::to_bytes(both);
  // Eight bytes more than the regular spend above: the deposit outpoint takes 48 bytes where the
  // regular one takes 40.
  EXPECT_EQ(platform::record::to_bytes(BlockIndexEvents{{}, {{deposit, m6id_one()}}}).size(), 104u);
  EXPECT_EQ(platform::record::from_bytes<BlockIndexEvents>(bytes), both);
  bytes.push_back(0x77);  // trailing bytes are ignored
  EXPECT_EQ(platform::record::from_bytes<BlockIndexEvents>(bytes), both);

  EXPECT_EQ(storage_error<BlockIndexEvents>(Bytes(15, 0)), "io error: unexpected end of file");
  Bytes bad_variant = platform::record::to_bytes(spend);
  // Offset 16 follows the two counts and is the low byte of the variant index.
  bad_variant[16] = 3;
  EXPECT_EQ(storage_error<BlockIndexEvents>(bad_variant),
            "invalid value: integer `3`, expected variant index 0 <= i < 3");
  Bytes bad_m6id = platform::record::to_bytes(spend);
  // Offset 56 = 16 + 40 is the low byte of the M6id's length, so 32 becomes 31.
  bad_m6id[56] = 0x1f;
  EXPECT_NE(storage_error<BlockIndexEvents>(bad_m6id), "no error");
}

TEST(BlockIndex, Json) {
  const OutPoint regular = Regular{hashes::Txid(filled32(0xaa)), 1};
  BlockIndex index{{BlockIndexTx{hashes::Txid(filled32(1)), 2, "abcd"}},
                   {},
                   {BlockIndexSpend{regular, m6id_one()}}};
  const std::string spend = R"({"outpoint":{"Regular":{"txid":")" + repeat("aa", 32) +
                            R"(","vout":1}},"m6id":")" + repeat("00", 31) + R"(01"})";
  const std::string text = R"({"txs":[{"txid":")" + repeat("01", 32) +
                           R"(","size":2,"raw":"abcd"}],"deposits":[],"bundle_spends":[)" +
                           spend + "]}";
  EXPECT_EQ(platform::record::to_json(index).dump(), text);
  EXPECT_EQ(platform::record::from_json<BlockIndex>(text), index);

  const std::string txid = "\"" + repeat("01", 32) + "\"";
  // Keys may come in any order, the unknown `x` is skipped, and `raw` is not checked to be hex.
  EXPECT_EQ(platform::record::from_json<BlockIndexTx>(R"({"raw":"not hex","x":1,"size":2,"txid":)" + txid + "}"),
            (BlockIndexTx{hashes::Txid(filled32(1)), 2, "not hex"}));
  // Array input must have exactly three values. 18446744073709551616 is 2^64, one past the u64
  // range, so it is reported as a floating point number.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"[" + txid + ",2]", "invalid length 2, expected struct BlockIndexTx with 3 elements"},
      {"[" + txid + R"(,2,"",1])", "trailing characters"},
      {R"({"size":1,"size":1})", "duplicate field `size`"},
      {"[" + txid + R"(,-1,""])", "invalid value: integer `-1`, expected u64"},
      {"[" + txid + R"(,18446744073709551616,""])", "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {"[" + txid + R"(,1,2])", "invalid type: integer `2`, expected a string"},
      {"true", "invalid type: boolean `true`, expected struct BlockIndexTx"},
  };
  for (const auto& [input, message] : refusals)
    EXPECT_EQ(json_error<BlockIndexTx>(input), message) << input;
  EXPECT_EQ(json_error<BlockIndex>(R"({"txs":[],"deposits":[]})"), "missing field `bundle_spends`");
  EXPECT_EQ(json_error<BlockIndexSpend>("[]"),
            "invalid length 0, expected struct BlockIndexSpend with 2 elements");
}

TEST(BlockIndex, Schemas) {
  auto names = [](const schema::Component& c) {
    std::vector<std::string> out;
    for (const auto& n : c.nested) out.push_back(n.name);
    return out;
  };
  const auto outpoint = names(schema::component<OutPoint>());
  const auto output = names(schema::component<Output>());
  std::vector<std::string> deposit = {"OutPoint", "Output"};
  deposit.insert(deposit.end(), outpoint.begin(), outpoint.end());
  deposit.insert(deposit.end(), output.begin(), output.end());
  EXPECT_EQ(names(schema::component<BlockIndexDeposit>()), deposit);
  std::vector<std::string> spend = {"OutPoint", "M6id"};
  spend.insert(spend.end(), outpoint.begin(), outpoint.end());
  EXPECT_EQ(names(schema::component<BlockIndexSpend>()), spend);

  // Direct components come first, then the nested ones of each in turn; nothing is deduplicated,
  // so `OutPoint` appears once through the deposits and again through the spends.
  std::vector<std::string> index = {"BlockIndexTx", "BlockIndexDeposit", "BlockIndexSpend", "Txid"};
  index.insert(index.end(), deposit.begin(), deposit.end());
  index.insert(index.end(), spend.begin(), spend.end());
  const schema::Component block_index = schema::component<BlockIndex>();
  EXPECT_EQ(names(block_index), index);
  EXPECT_EQ(block_index.schema.required,
            (std::vector<std::string>{"txs", "deposits", "bundle_spends"}));
  // Index 2 is `txs` although it is declared first: `properties` is ordered differently from
  // `required`, which keeps declaration order.
  EXPECT_EQ(*block_index.schema.properties[2].second.items, schema::reference("BlockIndexTx"));
  EXPECT_TRUE(schema::component<BlockIndexEvents>().nested.empty());
}

}  // namespace
}  // namespace halvern_types
