/*
 * Fetches blocks and transactions over real HTTP from a running simulator and compares them with
 * what the simulator holds. The first test covers faithful answers, error statuses and the request
 * log; the second sets one fault at a time and checks that just the intended property breaks.
 */
#include "tests/support/esplora.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/bitcoin/consensus.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/simulator.hpp"

namespace quorvel_sim {
namespace {

using nlohmann::json;
using testing::http_request;

class EsploraTest : public ::testing::Test {
 protected:
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(sim_.ports().esplora) + path; }

  testing::HttpResult raw(const btc::BlockHash& hash) { return http_request(url("/block/" + hash.to_string() + "/raw")); }

  // Throws when the bytes aren't exactly one block, which the trailing byte test relies on.
  static btc::Block decode(const std::string& body) {
    return btc::deserialize<btc::Block>(platform::codec::ByteView(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
  }

  Simulator sim_{Options{}};
};

TEST_F(EsploraTest, RawBlocksAndTransactionRecords) {
  btc::Txid paid = sim_.send({btc::TxOut{0, btc::Script::op_return(platform::codec::Bytes{9, 9})}}, FeeChoice{false, 4'321});
  btc::BlockHash mined = sim_.mine(1)[0];

  testing::HttpResult r = raw(mined);
  ASSERT_EQ(r.status, 200);
  btc::Block block = decode(r.body);
  EXPECT_EQ(block.block_hash(), mined);
  EXPECT_TRUE(block.check_merkle_root());
  EXPECT_EQ(block, sim_.block(mined)->block);

  json tx = json::parse(http_request(url("/tx/" + paid.to_string())).body);
  EXPECT_EQ(tx.at("txid"), paid.to_string());
  EXPECT_EQ(tx.at("fee"), 4'321);
  EXPECT_EQ(tx.at("status").at("block_hash"), mined.to_string());
  // 6a is OP_RETURN, 02 the length of the push, and 09 09 the two bytes sent above.
  EXPECT_EQ(tx.at("vout")[0].at("scriptpubkey"), "6a020909");
  json coinbase = json::parse(http_request(url("/tx/" + block.txdata[0].txid().to_string())).body);
  EXPECT_EQ(coinbase.at("fee"), 0);

  // A well-formed but unknown id gives 404; "zz" below can't be parsed as a hash and gives 400.
  EXPECT_EQ(raw(btc::BlockHash(Bytes32{3})).status, 404);
  EXPECT_EQ(http_request(url("/tx/" + std::string(64, '2'))).status, 404);
  EXPECT_EQ(http_request(url("/blocks/tip")).status, 404);
  EXPECT_EQ(http_request(url("/block/zz/raw")).status, 400);

  std::vector<HttpRequest> seen = sim_.requests(HttpEndpoint::EsploraBlock);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].target, "/block/" + mined.to_string() + "/raw");
  // Three lookups: the paid transaction, the coinbase and the unknown id, which is logged although
  // it was not found.
  EXPECT_EQ(sim_.requests(HttpEndpoint::EsploraTx).size(), 3u);
}

TEST_F(EsploraTest, FaultsBreakTheBlockInTheirOwnWay) {
  sim_.send({btc::TxOut{0, btc::Script::op_return(platform::codec::Bytes{1})}}, FeeChoice{false, 1});
  btc::BlockHash mined = sim_.mine(1)[0];

  HttpFault mismatch;
  mismatch.merkle_mismatch = true;
  // One answer only, so the second fetch below is faithful again.
  mismatch.count = 1;
  sim_.set_http_fault(HttpEndpoint::EsploraBlock, mismatch);
  btc::Block altered = decode(raw(mined).body);
  EXPECT_EQ(altered.block_hash(), mined);  // the header is untouched
  EXPECT_FALSE(altered.check_merkle_root());
  EXPECT_TRUE(decode(raw(mined).body).check_merkle_root());  // used up

  HttpFault trailing;
  trailing.trailing_byte = true;
  trailing.count = 1;
  sim_.set_http_fault(HttpEndpoint::EsploraBlock, trailing);
  EXPECT_THROW(decode(raw(mined).body), platform::codec::DecodeError);

  HttpFault other;
  // The count stays 0, so this switch holds for both fetches that follow.
  other.other_block = true;
  sim_.set_http_fault(HttpEndpoint::EsploraBlock, other);
  EXPECT_EQ(decode(raw(mined).body).block_hash(), sim_.block_at(0)->hash);
  btc::Block first_other = decode(raw(sim_.block_at(0)->hash).body);  // the first block has no parent
  EXPECT_NE(first_other.block_hash(), sim_.block_at(0)->hash);
  EXPECT_TRUE(first_other.check_merkle_root());

  HttpFault fee;
  // The value is JSON text, so 12.5 arrives as a number and not as a string.
  fee.edits.push_back(Edit{Edit::Op::Set, "/fee", "12.5"});
  sim_.set_http_fault(HttpEndpoint::EsploraTx, fee);
  btc::Block block = sim_.block(mined)->block;
  // Index 0 is the coinbase, so 1 is the transaction sent above. The block switch is still set but
  // belongs to the other endpoint.
  json tx = json::parse(http_request(url("/tx/" + block.txdata[1].txid().to_string())).body);
  EXPECT_EQ(tx.at("fee"), 12.5);
}

}  // namespace
}  // namespace quorvel_sim
