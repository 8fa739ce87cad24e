/*
 * Checks a mempool entry's JSON, both written and read back, and its OpenAPI component, using a
 * transaction with a single output.
 */
#include "types/mempool_tx.hpp"

#include <gtest/gtest.h>

#include "types/schema.hpp"
#include "types/test_fixtures.hpp"
#include "platform/record/canonical.hpp"

namespace halvern_types {
namespace {

using namespace testing;

TEST(MempoolTx, JsonAndSchema) {
  transaction::Transaction tx;
  tx.outputs.push_back(transaction::output::Output{filled_address(1), uint64_t{5}});
  const Bytes canonical = platform::record::canonical_bytes(tx);
  MempoolTx m{hashes::Txid(filled32(7)), canonical.size(), hex(canonical), tx};
  platform::record::Json json = platform::record::to_json(m);
  // Hex takes two digits for each encoded byte.
  EXPECT_EQ(json["raw"].get<std::string>().size(), 2 * canonical.size());
  EXPECT_EQ(json["tx"], platform::record::to_json(tx));
  // Lookup by key would not reveal the order of the members, so the keys are compared in iteration
  // order.
  EXPECT_EQ(std::vector<std::string>({"txid", "size", "raw", "tx"}),
            (std::vector<std::string>{json.begin().key(), std::next(json.begin()).key(),
                                      std::next(json.begin(), 2).key(),
                                      std::next(json.begin(), 3).key()}));
  EXPECT_EQ(platform::record::from_json<MempoolTx>(json.dump()), m);
  // The first array element is read as the txid, so its type is refused before the short length is
  // noticed. An empty array has no element to refuse and fails on the length.
  EXPECT_EQ(json_error<MempoolTx>("[1]"),
            "invalid type: integer `1`, expected a hex encoded string");
  EXPECT_EQ(json_error<MempoolTx>("[]"), "invalid length 0, expected struct MempoolTx with 4 elements");

  const schema::Component c = schema::component<MempoolTx>();
  EXPECT_EQ(c.schema.required, (std::vector<std::string>{"txid", "size", "raw", "tx"}));
  schema::Schema txid = schema::reference("Txid");
  txid.describe("Blake3 over the canonical encoding");
  EXPECT_EQ(c.schema.properties[3], (std::pair<std::string, schema::Schema>{"txid", txid}));
  // Stops the test before the indexing below could run past the end. More components may follow,
  // for what the transaction itself refers to.
  ASSERT_GE(c.nested.size(), 2u);
  EXPECT_EQ(c.nested[0].name, "Txid");
  EXPECT_EQ(c.nested[1].name, "Transaction");
}

}  // namespace
}  // namespace halvern_types
