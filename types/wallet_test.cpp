/*
 * Pins the JSON forms of the wallet's balance and transfer destinations by comparing exact output
 * text and exact refusal messages. Values go through the record functions in both directions, so a
 * change in field order, key order or error wording shows up here. The schema built for the
 * balance is checked next to the JSON it describes.
 */
#include "types/wallet.hpp"

#include <gtest/gtest.h>

#include "types/schema.hpp"
#include "types/test_fixtures.hpp"

namespace halvern_types::wallet {
namespace {

using namespace halvern_types::testing;

TEST(Balance, Json) {
  EXPECT_EQ(platform::record::to_json(Balance{7, 5}).dump(), R"({"total_sats":7,"available_sats":5})");
  // Object fields are matched by name, so their order is free on input; the array form below is
  // positional.
  EXPECT_EQ(platform::record::from_json<Balance>(R"({"available_sats":5,"total_sats":7})"), (Balance{7, 5}));
  EXPECT_EQ(platform::record::from_json<Balance>("[7,5]"), (Balance{7, 5}));
  EXPECT_EQ(json_error<Balance>(R"({"total_sats":"7","available_sats":5})"),
            "invalid type: string \"7\", expected u64");
  EXPECT_EQ(json_error<Balance>("[7]"), "invalid length 1, expected struct Balance with 2 elements");
  const schema::Component c = schema::component<Balance>();
  EXPECT_EQ(c.schema.required, (std::vector<std::string>{"total_sats", "available_sats"}));
  EXPECT_EQ(c.schema.properties[0].second, schema::integer<uint64_t>());
  EXPECT_TRUE(c.schema.description.empty());
}

TEST(TransferDests, JsonOrderAndRefusals) {
  // The text of the 01 00.. address ("osEoy...") sorts after the ff.. one's ("4Zrj..."); the
  // bytes decide the order.
  address::Address::Bytes low_bytes{};
  // Only the first byte differs from zero, so 01 sorts below ff by bytes.
  low_bytes[0] = 1;
  const address::Address low(low_bytes), high = filled_address(0xff);
  // Without this text order, sorting by text would give the same output and prove nothing.
  ASSERT_GT(low.as_base58(), high.as_base58());
  const TransferDests dests({{high, 0}, {low, 12}});
  const std::string text =
      R"({")" + low.as_base58() + R"(":12,")" + high.as_base58() + R"(":0})";
  EXPECT_EQ(platform::record::to_json(dests).dump(), text);
  EXPECT_EQ(platform::record::from_json<TransferDests>(text), dests);
  EXPECT_EQ(platform::record::from_json<TransferDests>("{}"), TransferDests());

  const std::string a = "\"" + low.as_base58() + "\"";
  // A repeated address is refused even when both amounts agree, so no payment is merged or dropped
  // silently. The four characters of 0OIl are outside the base58 alphabet.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"{" + a + ":1," + a + ":1}", "invalid entry: found duplicate key"},
      {"{" + a + ":1," + a + ":2}", "invalid entry: found duplicate key"},
      {"[[" + a + ",1]]", "invalid type: sequence, expected a map"},
      {R"({"0OIl":1})", "bs58 error"},
      {"{" + a + ":-1}", "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& [input, message] : refusals)
    EXPECT_EQ(json_error<TransferDests>(input), message) << input;
}

}  // namespace
}  // namespace halvern_types::wallet
