/*
 * Checks the schemas that the data model's types describe for themselves, before any JSON is
 * written. The small helpers reduce a schema or a nested list to its names, or look up one
 * property, and the tests compare those with the expected names, references and descriptions.
 * Order matters in these comparisons, as the emitter writes the lists in the order it finds them.
 */
#include "types/schema.hpp"

#include <gtest/gtest.h>

#include "types/block.hpp"
#include "types/transaction.hpp"

namespace halvern_types::schema {
namespace {

std::vector<std::string> names(const std::vector<Named>& nested) {
  std::vector<std::string> out;
  for (const Named& n : nested) out.push_back(n.name);
  return out;
}

std::vector<std::string> property_names(const Schema& s) {
  std::vector<std::string> out;
  for (const auto& [name, _] : s.properties) out.push_back(name);
  return out;
}

// Returns a reference into s, so s must outlive its use. A missing name throws, which fails the
// test instead of returning a reference to nothing.
const Schema& property(const Schema& s, std::string_view name) {
  for (const auto& [n, p] : s.properties)
    if (n == name) return p;
  throw std::out_of_range(std::string(name));
}

// The two lists have different orders: properties are sorted by name, required follows the
// declaration. The three fields missing from required are game_hash, prev_side_hash and producer.
TEST(Schema, RecordsListPropertiesByNameAndRequiredInDeclarationOrder) {
  const Component header = component<block::Header>();
  EXPECT_EQ(property_names(header.schema),
            (std::vector<std::string>{"game_hash", "merkle_root", "prev_main_hash",
                                      "prev_side_hash", "producer", "roots"}));
  EXPECT_EQ(header.schema.required,
            (std::vector<std::string>{"merkle_root", "prev_main_hash", "roots"}));
  // An optional reference is a choice between null and the $ref.
  EXPECT_EQ(property(header.schema, "prev_side_hash"), one_of({null(), reference("BlockHash")}));
  EXPECT_EQ(property(header.schema, "roots").description, "Utreexo roots");
  EXPECT_EQ(*property(header.schema, "roots").items, reference("utreexo.NodeHash"));
  // Long descriptions are checked by their length in bytes, so a changed text of equal length
  // would still pass.
  EXPECT_EQ(property(header.schema, "producer").description.size(), 131u);
  EXPECT_EQ(property(header.schema, "game_hash").description.size(), 110u);
  EXPECT_EQ(names(header.nested),
            (std::vector<std::string>{"MerkleRoot", "BlockHash", "bitcoin.BlockHash",
                                      "utreexo.NodeHash"}));

  const Schema u32 = integer<uint32_t>();
  EXPECT_EQ(u32.format, "u-int32");
  // An empty optional is unequal to 0.0, so this also checks that a minimum is present; the signed
  // type below has none.
  EXPECT_EQ(u32.minimum, 0.0);
  EXPECT_EQ(integer<int16_t>().format, "int16");
  EXPECT_FALSE(integer<int16_t>().minimum.has_value());
}

// The two arrays are matched by index, so a new hash needs an entry at the same place in both.
// Equality with string() means that no hash adds a format or description.
TEST(Schema, HashesAreIdenticalPlainStrings) {
  const Component hashes[] = {component<hashes::BlockHash>(), component<hashes::Txid>(),
                              component<hashes::MerkleRoot>(), component<hashes::CoinbaseTxid>(),
                              component<hashes::M6id>()};
  const char* expected[] = {"BlockHash", "Txid", "MerkleRoot", "CoinbaseTxid", "M6id"};
  for (size_t i = 0; i < std::size(hashes); ++i) {
    EXPECT_EQ(hashes[i].name, expected[i]);
    EXPECT_EQ(hashes[i].schema, string());
    EXPECT_TRUE(hashes[i].nested.empty());
  }
}

// Output and InPoint come before names they bring in, such as M6id, which InPoint's Withdrawal
// variant refers to.
TEST(Schema, NestedSchemasComeInReferenceOrder) {
  EXPECT_EQ(names(component<transaction::SpentOutput>().nested),
            (std::vector<std::string>{"Output", "InPoint", "Address", "OutputContent",
                                      "bitcoin.Address", "Txid", "M6id"}));
  const std::vector<std::string> outputs = {"Outputs", "Output", "Address", "OutputContent",
                                            "bitcoin.Address"};
  // Repeats stay in the nested list: the five output names appear on both sides of utreexo.Proof,
  // giving 3 + 5 + 1 + 5 = 14 entries. emit::components is what drops the later ones.
  std::vector<std::string> body = {"Coinbase", "Transaction", "Authorization"};
  body.insert(body.end(), outputs.begin(), outputs.end());
  body.push_back("utreexo.Proof");
  body.insert(body.end(), outputs.begin(), outputs.end());
  EXPECT_EQ(names(component<block::body::Body>().nested), body);
  EXPECT_EQ(names(component<transaction::outpoint::OutPoint>().nested),
            (std::vector<std::string>{"Txid", "CoinbaseTxid", "bitcoin.OutPoint"}));
}

TEST(Schema, VariantSchemas) {
  const Schema content = component<transaction::output::Content>().schema;
  // ASSERT stops the test here if the count is wrong, before one_of[1] is indexed.
  ASSERT_EQ(content.one_of.size(), 3u);
  const Schema& withdrawal = property(content.one_of[1], "Withdrawal");
  EXPECT_EQ(withdrawal.required,
            (std::vector<std::string>{"value_sats", "main_fee_sats", "main_address"}));
  EXPECT_EQ(property(withdrawal, "main_address"), reference("bitcoin.Address"));

  const Schema inpoint = component<transaction::InPoint>().schema;
  EXPECT_EQ(inpoint.description, "Reference to a tx input.");
  EXPECT_EQ(inpoint.one_of[0].description, "Transaction input");
  EXPECT_EQ(property(property(inpoint.one_of[1], "Withdrawal"), "m6id"), reference("M6id"));

  // The component is a temporary that dies at the end of this statement, so the items schema is
  // copied out of it.
  const Schema input = *property(component<transaction::Transaction>().schema, "inputs").items;
  ASSERT_EQ(input.prefix_items.size(), 2u);
  // The outpoint's schema stands inline in the pair, so it equals the full schema and not a
  // reference.
  EXPECT_EQ(input.prefix_items[0], component<transaction::outpoint::OutPoint>().schema);
  EXPECT_TRUE(input.closed_items);
}

}  // namespace
}  // namespace halvern_types::schema
