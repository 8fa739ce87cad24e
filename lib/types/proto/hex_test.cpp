/*
 * Tests the readers and writers of the three hex wrappers. A table pairs a wrapper kind and a text
 * with either the bytes expected or the full error text; read picks the matching reader and turns
 * its result back into lower-case hex, so that both outcomes compare as strings. The fixed value
 * is the byte sequence 0 to 31, which differs from its reverse and so reveals a wrong byte order.
 * The writers are checked against the same strings.
 */
#include "lib/types/proto/hex.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vesk/mainchain/v1/records.pb.h"

namespace halvern::types::proto {
namespace {

namespace mc = mainchain::generated;

// Independent of the code under test, so a fault in the library's encoder cannot hide itself in
// the expected values.
std::string lower_hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) out += {kDigits[b >> 4], kDigits[b & 15]};
  return out;
}

// Stored bytes 00, 01 … 1f, in stored order and reversed as Bitcoin shows them.
const std::string kStored = [] {
  std::vector<std::uint8_t> b;
  for (int i = 0; i < 32; ++i) b.push_back(static_cast<std::uint8_t>(i));
  return lower_hex(b);
}();
const std::string kReversed = [] {
  std::vector<std::uint8_t> b;
  for (int i = 31; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(i));
  return lower_hex(b);
}();

std::string upper(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

enum class Wrapper { Reverse, Consensus, Plain };

struct HexCase {
  Wrapper wrapper;
  std::optional<std::string> text;  // none: the wrapper has no text
  std::string expected;             // the bytes read, lower-case, or the error's text
  // Tells whether expected holds an error text, which read could not otherwise distinguish from a
  // result.
  bool fails = false;
};

template <class W>
W wrap(const std::optional<std::string>& text) {
  W w;
  // Without a text the inner message is never created, which is the missing case; an empty text
  // does create it.
  if (text) w.mutable_hex()->set_value(*text);
  return w;
}

// Reads as the header-info and deposit-output conversions do.
std::string read(const HexCase& c) {
  switch (c.wrapper) {
    case Wrapper::Reverse: {
      // With no target type given, decode returns the 32-byte array; the message type argument
      // serves to name the message in errors.
      auto value = reverse_hex::decode<mc::BlockHeaderInfo>(
          wrap<common::generated::ReverseHex>(c.text), "block_hash");
      return lower_hex({value.begin(), value.end()});
    }
    case Wrapper::Consensus: {
      auto value = consensus_hex::decode<mc::BlockHeaderInfo>(
          wrap<common::generated::ConsensusHex>(c.text), "work");
      return lower_hex({value.begin(), value.end()});
    }
    case Wrapper::Plain:
      return lower_hex(hex::decode_bytes<mc::Deposit::Output>(
          wrap<common::generated::Hex>(c.text), "address"));
  }
  return {};
}

// Builds the InvalidFieldValue text; message is the name after the package, with nested types
// joined by a dot, as in "Deposit.Output".
std::string bad(const std::string& field, const std::string& message, const std::string& text) {
  return "Invalid field value in field `" + field + "` of message `vesk.mainchain.v1." + message +
         "`: `" + text + "`";
}

TEST(HexWrappers, Readers) {
  const std::string hash_bad = "block_hash";
  // The failing texts isolate one fault each where they can. Cutting to 62 digits gives 31 bytes,
  // adding "00" gives 33, and adding "0" makes the count odd. For the strict reader, "0x" plus 62
  // digits is exactly 64 characters, so the length looks right and only the x makes it fail.
  const std::vector<HexCase> cases = {
      {Wrapper::Reverse, kReversed, kStored},
      {Wrapper::Reverse, upper(kReversed), kStored},
      {Wrapper::Reverse, "0x" + kReversed, kStored},
      {Wrapper::Reverse, "0X" + upper(kReversed), kStored},
      {Wrapper::Reverse, kReversed.substr(0, 62), bad(hash_bad, "BlockHeaderInfo", kReversed.substr(0, 62)), true},
      {Wrapper::Reverse, kReversed + "00", bad(hash_bad, "BlockHeaderInfo", kReversed + "00"), true},
      {Wrapper::Reverse, kReversed + "0", bad(hash_bad, "BlockHeaderInfo", kReversed + "0"), true},
      {Wrapper::Reverse, "0x" + kReversed.substr(1), bad(hash_bad, "BlockHeaderInfo", "0x" + kReversed.substr(1)), true},
      {Wrapper::Reverse, "zz", bad(hash_bad, "BlockHeaderInfo", "zz"), true},
      {Wrapper::Reverse, "", bad(hash_bad, "BlockHeaderInfo", ""), true},
      {Wrapper::Reverse, std::nullopt, "Missing field in message `vesk.common.v1.ReverseHex`: `hex`", true},
      {Wrapper::Consensus, kStored, kStored},
      {Wrapper::Consensus, upper(kStored), kStored},
      {Wrapper::Consensus, "0x" + kStored.substr(2), bad("work", "BlockHeaderInfo", "0x" + kStored.substr(2)), true},
      {Wrapper::Consensus, kStored + "zz", bad("work", "BlockHeaderInfo", kStored + "zz"), true},
      {Wrapper::Consensus, kStored + "00", bad("work", "BlockHeaderInfo", kStored + "00"), true},
      {Wrapper::Consensus, "", bad("work", "BlockHeaderInfo", ""), true},
      {Wrapper::Consensus, std::nullopt, "Missing field in message `vesk.common.v1.ConsensusHex`: `hex`", true},
      {Wrapper::Plain, "", ""},
      {Wrapper::Plain, "0x", ""},
      {Wrapper::Plain, "0xFf00", "ff00"},
      {Wrapper::Plain, "717276", "717276"},
      {Wrapper::Plain, "0xf", bad("address", "Deposit.Output", "0xf"), true},
      {Wrapper::Plain, "g0", bad("address", "Deposit.Output", "g0"), true},
      {Wrapper::Plain, std::nullopt, "Missing field in message `vesk.common.v1.Hex`: `hex`", true},
  };
  for (const auto& c : cases) {
    const std::string label = c.text.value_or("<absent>");
    try {
      std::string got = read(c);
      // Catches a case that should have thrown but returned bytes.
      EXPECT_FALSE(c.fails) << label << " read as " << got;
      EXPECT_EQ(got, c.expected) << label;
    } catch (const Error& e) {
      EXPECT_TRUE(c.fails) << label << ": " << e.what();
      EXPECT_EQ(e.what(), c.expected) << label;
      // The kind follows from the input: absent text is a missing field, and a text that is
      // present but bad is an invalid value.
      EXPECT_EQ(e.kind(), c.text ? Error::Kind::InvalidFieldValue : Error::Kind::MissingField);
    }
  }
}

TEST(HexWrappers, WritersUseLowerCaseWithoutPrefix) {
  Bytes32 stored;
  for (int i = 0; i < 32; ++i) stored[i] = static_cast<std::uint8_t>(i);
  auto reversed = reverse_hex::encode(stored);
  ASSERT_TRUE(reversed.has_hex());
  EXPECT_EQ(reversed.hex().value(), kReversed);
  // Reading the written wrapper back must restore the stored order, so the two reversals cancel
  // out.
  EXPECT_EQ(reverse_hex::decode<mc::BlockHeaderInfo>(reversed, "block_hash"), stored);

  // The same bytes give kStored here, because this wrapper keeps their order.
  EXPECT_EQ(consensus_hex::encode(stored).hex().value(), kStored);
  const std::vector<std::uint8_t> payload = {0xAB, 0x01};
  EXPECT_EQ(hex::encode(payload).hex().value(), "ab01");
  // An empty payload must still carry its inner text message, or a reader would report the field
  // as missing.
  EXPECT_TRUE(hex::encode({}).has_hex());
}

}  // namespace
}  // namespace halvern::types::proto
