/*
 * Pins down the address's text, JSON, storage and canonical forms, its parse errors and its
 * ordering. Expected texts are partly literal and partly built from as_base58, so the literal zero
 * address and the round trips through parse anchor the rest.
 */
#include "types/address.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "platform/bitcoin/base58.hpp"
#include "types/error.hpp"
#include "types/test_fixtures.hpp"
#include "platform/record/canonical.hpp"

namespace halvern_types::address {
namespace {

using namespace halvern_types::testing;

// Each zero byte becomes one "1", so 20 zero bytes give 20 of them, and parse must restore all 20.
TEST(Address, ZeroAddressTextAndDepositText) {
  const Address zero;
  EXPECT_EQ(zero.as_base58(), repeat("1", 20));
  EXPECT_EQ(zero.format_for_deposit(), "s88_11111111111111111111_5dd1f5");
  EXPECT_EQ(Address::parse(repeat("1", 20)), zero);
}

TEST(Address, TextRoundTripsAndHasItsLength) {
  Address::Bytes bytes;
  // The values fall from 0xF0 by 7 per step and end at 240 - 133 = 107, so none wraps.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0xF0 - 7 * i);
  // The first byte is never zero here, since leading zeros would shorten the text below 26
  // characters.
  for (uint8_t first : {uint8_t{1}, uint8_t{0x80}, uint8_t{0xFF}}) {
    bytes[0] = first;
    const Address a(bytes);
    const std::string text = a.as_base58();
    EXPECT_GE(text.size(), 26u);
    EXPECT_LE(text.size(), 28u);
    EXPECT_EQ(Address::parse(text), a);
    const std::string deposit = a.format_for_deposit();
    EXPECT_EQ(deposit.substr(0, 4 + text.size() + 1), "s88_" + text + "_");
    // Four characters of "s88_", the text, one underscore and six checksum digits.
    EXPECT_EQ(deposit.size(), 4 + text.size() + 1 + 6);
  }
}

TEST(Address, ParseErrors) {
  struct Case {
    std::string text;
    error::ParseAddress::Kind kind;
    std::string chain;
  };
  using Kind = error::ParseAddress::Kind;
  const std::string b58_of_21 = platform::bitcoin::base58_encode(std::vector<uint8_t>(21, 7));
  const std::string b58_of_19 = platform::bitcoin::base58_encode(std::vector<uint8_t>(19, 7));
  const Case cases[] = {
      {"", Kind::WrongLength, "wrong address length 0 != 20"},
      {"0", Kind::Bs58, "bs58 error: invalid base58 character 0x30"},
      {"1111O", Kind::Bs58, "bs58 error: invalid base58 character 0x4f"},
      {"I", Kind::Bs58, "bs58 error: invalid base58 character 0x49"},
      {"l", Kind::Bs58, "bs58 error: invalid base58 character 0x6c"},
      {"\xC3\xA9", Kind::Bs58, "bs58 error: invalid base58 character 0xc3"},
      {b58_of_21, Kind::WrongLength, "wrong address length 21 != 20"},
      {b58_of_19, Kind::WrongLength, "wrong address length 19 != 20"},
  };
  for (const Case& c : cases) {
    try {
      Address::parse(c.text);
      ADD_FAILURE() << c.text;
    } catch (const error::ParseAddress& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.text;
      EXPECT_EQ(platform::render_chain(e), c.chain) << c.text;
    }
  }
}

TEST(Address, Encodings) {
  const Address a = filled_address(0xAB);
  EXPECT_EQ(platform::record::to_bytes(a), Bytes(20, 0xAB));
  EXPECT_EQ(platform::record::canonical_bytes(a), Bytes(20, 0xAB));
  // Reading takes the first 20 bytes and tolerates one left over; 19 bytes are too few.
  EXPECT_EQ(platform::record::from_bytes<Address>(Bytes(21, 0xAB)), a);
  EXPECT_EQ(storage_error<Address>(Bytes(19, 0xAB)), "io error: unexpected end of file");

  const std::vector<Address> two = {a, Address()};
  // The element count 2 takes eight bytes in storage but four in the canonical form.
  EXPECT_EQ(hex(platform::record::to_bytes(two)), "0200000000000000" + repeat("ab", 20) + repeat("00", 20));
  EXPECT_EQ(hex(platform::record::canonical_bytes(two)), "02000000" + repeat("ab", 20) + repeat("00", 20));

  EXPECT_EQ(platform::record::to_json(a).dump(), "\"" + a.as_base58() + "\"");
  EXPECT_EQ(platform::record::from_json<Address>("\"" + a.as_base58() + "\""), a);
  EXPECT_EQ(json_error<Address>("5"), "invalid type: integer `5`, expected a string");
  // JSON errors carry only the outer text, without the character named in the chain above.
  EXPECT_EQ(json_error<Address>("\"0\""), "bs58 error");
  EXPECT_EQ(json_error<Address>("\"\""), "wrong address length 0 != 20");
  // An address keys a JSON object by its text.
  EXPECT_EQ(platform::record::to_json(std::map<Address, int>{{a, 1}}).dump(), "{\"" + a.as_base58() + "\":1}");
}

TEST(Address, OrdersBytewise) {
  // The larger byte sits last in low, so comparing from the wrong end would reverse the result.
  Address::Bytes low{}, high{};
  low[19] = 0xFF;
  high[0] = 0x01;
  EXPECT_LT(Address(low), Address(high));
  EXPECT_EQ(Address(low), Address(low));
}

}  // namespace
}  // namespace halvern_types::address
