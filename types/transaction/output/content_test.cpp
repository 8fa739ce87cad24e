/*
 * Pins the binary layouts, JSON forms, refusal messages, value rule and debug text of output
 * contents. Most tests run tables of cases through the platform::record functions, encoding to
 * fixed hex or text and decoding back to an equal content. The expected strings are written out by
 * hand rather than computed by the encoder, so a change of layout or wording shows up as a failure
 * here.
 */
#include "types/transaction/output/content.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "types/test_fixtures.hpp"
#include "platform/record/canonical.hpp"

namespace halvern_types::transaction::output::content {
namespace {

using namespace halvern_types::testing;

constexpr Amount kMax = std::numeric_limits<Amount>::max();

// "ab" 32 times is 64 digits, the text of a key filled with 0xAB.
const std::string kAccountHex = repeat("ab", 32);
// The testnet form of the mainnet segwit address: the same output script.
const std::string kTestnetText = "tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx";

// The default address makes withdrawals built with the same two amounts compare equal; the network
// test passes its own address instead.
Content withdrawal(Amount value, Amount fee,
                   platform::bitcoin::Address address = segwit_address()) {
  return Withdrawal{value, fee, std::move(address)};
}

TEST(Content, CanonicalAndStorageLayouts) {
  const std::string text = segwit_address().to_string();
  // The output script of the segwit address: version byte 00, push length 0x14 = 20, then the
  // 20-byte key hash, 22 bytes together.
  const std::string script = "0014751e76e8199196d454941c45d1b3a323f1433bd6";
  struct Case {
    Content content;
    std::string canonical, storage;
  };
  // Amounts are eight little-endian bytes: 5000 = 0x1388 becomes 88 13 and six zero bytes. The two
  // layouts differ in the tag (one byte against four) and in the address: canonical writes the
  // script after a four-byte length, 0x16 = 22, while storage writes the address text with its own
  // length in front.
  const Case cases[] = {
      {Amount{5000},
       "00"
       "8813000000000000",
       "00000000"
       "8813000000000000"},
      {GameDeposit{7, filled32(0xAB)},
       "02"
       "0700000000000000" +
           kAccountHex,
       "02000000"
       "0700000000000000" +
           kAccountHex},
      {withdrawal(1, 2),
       "01"
       "0100000000000000"
       "0200000000000000"
       "16000000" +
           script,
       "01000000"
       "0100000000000000"
       "0200000000000000" +
           hex(platform::record::to_bytes(text))},
  };
  // The debug text names the failing case, since the table entries carry no title.
  for (const Case& c : cases) {
    EXPECT_EQ(hex(platform::record::canonical_bytes(c.content)), c.canonical) << c.content.debug_string();
    EXPECT_EQ(hex(platform::record::to_bytes(c.content)), c.storage) << c.content.debug_string();
    EXPECT_EQ(platform::record::from_bytes<Content>(platform::record::to_bytes(c.content)), c.content);
  }
  // 1 tag + 8 value + 8 fee + 4 script length + 22 script bytes = 43.
  EXPECT_EQ(platform::record::canonical_size(withdrawal(1, 2)), 43u);
  // 4 index + 8 value + 8 fee + 8 text length = 28, then the text itself.
  EXPECT_EQ(platform::record::storage_size(withdrawal(1, 2)), 28 + text.size());
}

// The mainnet and testnet addresses share one script, so the canonical bytes match and hashes
// built from them cannot tell the networks apart. Storage and JSON keep the address text and must
// bring the testnet address back.
TEST(Content, NetworkStaysOutOfTheCanonicalBytesOnly) {
  const Content main = withdrawal(1, 2);
  const Content test = withdrawal(1, 2, platform::bitcoin::Address::parse(kTestnetText));
  EXPECT_EQ(platform::record::canonical_bytes(main), platform::record::canonical_bytes(test));
  EXPECT_NE(platform::record::to_bytes(main), platform::record::to_bytes(test));
  EXPECT_EQ(platform::record::from_bytes<Content>(platform::record::to_bytes(test)), test);
  const std::string json = platform::record::to_json(test).dump();
  EXPECT_NE(json.find(kTestnetText), std::string::npos);
  EXPECT_EQ(platform::record::from_json<Content>(json), test);
}

TEST(Content, StorageRefusals) {
  // Builds a withdrawal whose address text is arbitrary, which the typed encoder could not
  // produce. The first 20 bytes (4 index + 8 value + 8 fee) are kept, and a new u64 length and the
  // raw text are written after them.
  auto with_text = [](std::string_view text) {
    Bytes b = platform::record::to_bytes(Content(Withdrawal{1, 2}));
    b.resize(20);
    platform::codec::VectorSink sink(b);
    platform::codec::Writer w(sink);
    w.le<uint64_t>(text.size());
    w.bytes(platform::codec::ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    return b;
  };
  // The storage bytes of a bare uint32_t 3 are read as a variant index, the first one past the
  // end.
  EXPECT_EQ(storage_error<Content>(platform::record::to_bytes(uint32_t{3})),
            "invalid value: integer `3`, expected variant index 0 <= i < 3");
  // Index 0 selects Value, but only one of its eight amount bytes follows.
  EXPECT_EQ(storage_error<Content>(Bytes{0, 0, 0, 0, 1}), "io error: unexpected end of file");
  // The byte 0xFF never occurs in valid UTF-8. Searching backwards from position 0 makes this a
  // prefix test, so the rest of the message is free to vary.
  EXPECT_EQ(storage_error<Content>(with_text("\xFF")).rfind("string is not valid utf8", 0), 0u);
  // Valid UTF-8 that is not an address must fail too; the wording is left open here.
  EXPECT_NE(storage_error<Content>(with_text("hello")), "no error");
  Bytes long_text = with_text("hello");
  // The length still says 5 while four bytes remain, so the reader must stop at the end of the
  // input.
  long_text.resize(long_text.size() - 1);
  EXPECT_EQ(storage_error<Content>(long_text), "io error: unexpected end of file");
}

// The first case would overflow and is capped; the second reaches the maximum exactly, without
// overflow. A game deposit has no fee to add.
TEST(Content, ValueSaturatesForWithdrawals) {
  EXPECT_EQ(get_value(withdrawal(kMax, 1)), kMax);
  EXPECT_EQ(get_value(withdrawal(kMax - 5, 5)), kMax);
  EXPECT_EQ(get_value(withdrawal(3, 4)), 7u);
  EXPECT_EQ(get_value(Content(GameDeposit{9, {}})), 9u);
  // Both fields still travel unchanged.
  EXPECT_EQ(platform::record::from_bytes<Content>(platform::record::to_bytes(withdrawal(kMax, 1))), withdrawal(kMax, 1));
}

TEST(Content, JsonForms) {
  const std::string address = segwit_address().to_string();
  EXPECT_EQ(platform::record::to_json(Content(Amount{5000})).dump(), R"({"Value":5000})");
  EXPECT_EQ(platform::record::to_json(withdrawal(1, 2)).dump(),
            R"({"Withdrawal":{"value":1,"main_fee":2,"main_address":")" + address + R"("}})");
  EXPECT_EQ(platform::record::to_json(Content(GameDeposit{3, filled32(0xAB)})).dump(),
            R"({"GameDeposit":{"value":3,"account":")" + kAccountHex + R"("}})");

  struct Case {
    std::string text;
    Content expected;
  };
  // The reader takes more than the writer emits: a withdrawal as an array in field order, fields
  // in any order, an unknown field "x" that is skipped, and upper-case account digits.
  const Case cases[] = {
      {R"({"Value": 5000})", Amount{5000}},
      {R"({"Withdrawal": [1, 2, ")" + address + R"("]})", withdrawal(1, 2)},
      {R"({"Withdrawal": {"main_address": ")" + address +
           R"(", "x": [1], "main_fee": 2, "value": 1}})",
       withdrawal(1, 2)},
      {R"({"GameDeposit": {"value": 3, "account": ")" + repeat("AB", 32) + R"("}})",
       GameDeposit{3, filled32(0xAB)}},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::record::from_json<Content>(c.text), c.expected) << c.text;
}

TEST(Content, JsonRefusals) {
  const std::string address = segwit_address().to_string();
  const std::string account_error = "a game account is 64 hex digits";
  auto deposit = [](std::string_view account) {
    return R"({"GameDeposit": {"value": 3, "account": ")" + std::string(account) + R"("}})";
  };
  struct Case {
    std::string text, error;
  };
  // Variant names are case-sensitive, and exactly one variant is allowed per object. When several
  // fields are missing, the first in declaration order is reported: with only the address given,
  // that is `value`, not `main_fee`. The account "0x" plus 62 digits has the right length of 64
  // and fails on the "x"; 63 digits plus "g" fails only on the last character.
  const Case cases[] = {
      {R"({"value": 5000})",
       "unknown variant `value`, expected one of `Value`, `Withdrawal`, `GameDeposit`"},
      {R"("Value")", "invalid type: unit variant, expected newtype variant"},
      {R"({"Value": 1, "GameDeposit": [1, ")" + kAccountHex + R"("]})", "expected value"},
      {R"({"Value": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"Value": 1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"Withdrawal": 5})",
       "invalid type: integer `5`, expected struct variant DefaultRepr::Withdrawal"},
      {R"({"Withdrawal": [1, 2]})",
       "invalid length 2, expected struct variant DefaultRepr::Withdrawal with 3 elements"},
      {R"({"GameDeposit": [1]})",
       "invalid length 1, expected struct variant DefaultRepr::GameDeposit with 2 elements"},
      {R"({"Withdrawal": [1, 2, ")" + address + R"(", 4]})", "trailing characters"},
      {R"({"Withdrawal": {"value": 1, "main_address": ")" + address + R"("}})",
       "missing field `main_fee`"},
      {R"({"Withdrawal": {"main_address": ")" + address + R"("}})", "missing field `value`"},
      {R"({"Withdrawal": {"value": 1, "value": 1}})", "duplicate field `value`"},
      {R"({"Withdrawal": [1, 2, 3]})", "invalid type: integer `3`, expected a Bitcoin address"},
      {deposit(repeat("a", 63)), account_error},
      {deposit(repeat("a", 65)), account_error},
      {deposit("0x" + repeat("a", 62)), account_error},
      {deposit(repeat("a", 63) + "g"), account_error},
      {R"({"GameDeposit": {"value": 3, "account": 5}})",
       "invalid type: integer `5`, expected a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(json_error<Content>(c.text), c.error) << c.text;
  // Only the refusal is required for text that is no address, not a particular message.
  EXPECT_NE(json_error<Content>(R"({"Withdrawal": [1, 2, "nonsense"]})"), "no error");
}

TEST(Content, DebugText) {
  EXPECT_EQ(Content(Amount{5000}).debug_string(), "Value(5000 SAT)");
  // 32 zero bytes: 31 followed by a separator, and the last one without.
  EXPECT_EQ(Content(GameDeposit{3, {}}).debug_string(),
            "GameDeposit { value: 3 SAT, account: [" + repeat("0, ", 31) + "0] }");
}

}  // namespace
}  // namespace halvern_types::transaction::output::content
