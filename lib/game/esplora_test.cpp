#include "lib/game/esplora.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "lib/game/fetch_error.hpp"
#include "platform/bitcoin/consensus.hpp"
#include "platform/json/json.hpp"

namespace halvern::game {
namespace {

namespace btc = platform::bitcoin;

btc::Transaction tx_paying(uint64_t value, uint32_t tag) {
  btc::Transaction tx;
  btc::TxIn in;
  in.previous_output = btc::OutPoint{btc::Txid(), tag};
  tx.input.push_back(in);
  tx.output.push_back(btc::TxOut{value, btc::Script(platform::codec::Bytes{0x51})});
  return tx;
}

btc::Block block_of(std::vector<btc::Transaction> txs) {
  btc::Block block;
  block.header.version = 4;
  block.header.bits = 0x207fffff;
  block.txdata = std::move(txs);
  block.header.merkle_root = block.compute_merkle_root().root;
  return block;
}

TEST(ReadRawBlock, ChecksTheBlock) {
  const btc::Block block = block_of({tx_paying(50, 0), tx_paying(1, 1), tx_paying(2, 2)});
  const btc::BlockHash asked = block.block_hash();
  const platform::codec::Bytes bytes = btc::serialize(block);
  EXPECT_EQ(read_raw_block(bytes, asked), block);

  auto trailing = bytes;
  trailing.push_back(0);
  auto altered = block;
  altered.txdata[1].output[0].value = 3;
  auto duplicated = block;  // same root, but the tree repeats a transaction
  duplicated.txdata.push_back(block.txdata[2]);
  const btc::Block other = block_of({tx_paying(51, 0)});

  using What = FetchError::What;
  const std::tuple<const char*, platform::codec::Bytes, What> cases[] = {
      {"trailing byte", trailing, What::NotABlock},
      {"cut short", platform::codec::Bytes(bytes.begin(), bytes.end() - 1), What::NotABlock},
      {"empty", {}, What::NotABlock},
      {"another block", btc::serialize(other), What::NotTheBlockAskedFor},
      {"altered transaction", btc::serialize(altered), What::MerkleMismatch},
      {"duplicated transaction", btc::serialize(duplicated), What::MerkleMismatch},
  };
  for (const auto& [name, body, what] : cases) {
    try {
      read_raw_block(body, asked);
      ADD_FAILURE() << name << ": no error";
    } catch (const FetchError& e) {
      EXPECT_EQ(e.kind(), FetchError::Kind::Malformed) << name;
      EXPECT_EQ(e.what_kind(), what) << name;
      EXPECT_EQ(e.what(), "L1 source returned a malformed block " + asked.to_string() + ": " +
                              std::string(what_text(what)))
          << name;
    }
  }
}

TEST(ReadTxFee, IntegersInRangeOnly) {
  const std::pair<std::string, std::optional<uint64_t>> cases[] = {
      {R"({"txid":"ab","fee":1000,"status":{}})", 1000},
      {R"({"fee":0})", 0},
      {R"({"fee":18446744073709551615})", std::numeric_limits<uint64_t>::max()},
      {R"({"fee":18446744073709551616})", std::nullopt},
      {R"({"fee":12.5})", std::nullopt},
      {R"({"fee":-3})", std::nullopt},
      {R"({"fee":"5"})", std::nullopt},
      {R"({"fee":{"sats":5}})", std::nullopt},
      {R"({"weight":4})", std::nullopt},
      {R"([1000])", std::nullopt},
  };
  for (const auto& [body, fee] : cases) EXPECT_EQ(read_tx_fee(body), fee) << body;
  for (std::string_view body : {"not json", R"({"fee":1} x)", R"({"fee":)"})
    EXPECT_THROW(read_tx_fee(body), platform::json::Error) << body;
}

TEST(EsploraBase, DropsTrailingSlashes) {
  EXPECT_EQ(esplora_base("http://host/api///"), "http://host/api");
  EXPECT_EQ(esplora_base("http://host/api"), "http://host/api");
  EXPECT_EQ(esplora_base("///"), "");
}

}  // namespace
}  // namespace halvern::game
