/*
 * Checks the text, JSON, canonical and storage forms of the sidechain hashes and of M6id, together
 * with ordering and use in hash sets. The last test compares both hash functions with BLAKE3 run
 * over the canonical bytes built separately.
 */
#include "types/hashes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <unordered_set>

#include "types/test_fixtures.hpp"
#include "platform/record/json.hpp"
#include "platform/record/storage.hpp"

namespace halvern_types::hashes {
namespace {

using testing::filled32;
using testing::repeat;

// Gives the HexError text, or "no error" when the input parses, so an unexpected success shows up
// as a text mismatch.
std::string parse_error(std::string_view text) {
  try {
    Txid::parse(text);
  } catch (const platform::bitcoin::HexError& e) {
    return e.what();
  }
  return "no error";
}

TEST(Hashes, TextParseAcceptsPrefixAndCaseAndPrintsLowerCase) {
  Hash bytes;
  // The bytes run from 0xA0 to 0xBF: all differ, so a reversed or swapped order would show, and
  // each has a letter for the upper-casing to change.
  for (size_t i = 0; i < 32; ++i) bytes[i] = static_cast<uint8_t>(0xA0 + i);
  const BlockHash h(bytes);
  const std::string lower = h.to_string();
  EXPECT_EQ(lower.substr(0, 8), "a0a1a2a3");
  std::string upper = lower;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  EXPECT_EQ(BlockHash::parse("0X" + upper), h);
  EXPECT_EQ(BlockHash::parse("0x" + lower), h);
  EXPECT_EQ(BlockHash::parse(upper).to_string(), lower);
}

TEST(Hashes, TextParseErrors) {
  const std::string d63 = repeat("a", 63);
  struct Case {
    std::string text, error;
  };
  // An odd digit count is reported ahead of a wrong length. The prefix counts towards neither
  // length nor position, so in "0xg..." the g is at position 0. In the last case a two-byte letter
  // fills two of the 64 places, and the message shows its first byte, 0xC3, as the character
  // U+00C3, which is C3 83 in UTF-8.
  const Case cases[] = {
      {d63, "odd number of digits"},
      {"0x" + d63, "odd number of digits"},
      {repeat("a", 62), "invalid string length"},
      {repeat("a", 66), "invalid string length"},
      {"0x" + repeat("a", 62), "invalid string length"},
      {"0xg" + d63, "invalid character 'g' at position 0"},
      {repeat("a", 10) + "'" + repeat("a", 53), "invalid character '\\'' at position 10"},
      {"\xC3\xA9" + repeat("a", 62), "invalid character '\xC3\x83' at position 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

TEST(Hashes, EncodingsOfASidechainHash) {
  const Txid t(filled32(0xAB));
  EXPECT_EQ(platform::record::canonical_bytes(t), platform::codec::Bytes(32, 0xAB));
  EXPECT_EQ(platform::record::to_bytes(t), platform::codec::Bytes(32, 0xAB));
  // from_bytes takes the first 32 bytes and tolerates the 8 left over, while 31 bytes are too few.
  EXPECT_EQ(platform::record::from_bytes<Txid>(platform::codec::Bytes(40, 0xAB)), t);
  EXPECT_THROW(platform::record::from_bytes<Txid>(platform::codec::Bytes(31, 0xAB)), platform::codec::DecodeError);
  EXPECT_EQ(platform::record::to_json(t).dump(), "\"" + repeat("ab", 32) + "\"");
  EXPECT_EQ(platform::record::from_json<Txid>("\"0X" + repeat("AB", 32) + "\""), t);
  try {
    // The number sits on the second line inside a list, so the position in the message is tested
    // too.
    platform::record::from_json<std::vector<MerkleRoot>>("[\n 5]");
    FAIL();
  } catch (const platform::json::Error& e) {
    EXPECT_STREQ(e.what(), "invalid type: integer `5`, expected a hex encoded string at line 2 column 2");
  }
}

TEST(Hashes, OrderIsBytewiseLikeTheText) {
  // b is zero but for its last byte, so it sorts first, though a comparison starting from the last
  // byte would put it last. a and c tie on byte 0 and are separated by byte 1.
  Hash a = filled32(0), b = filled32(0), c = filled32(0);
  a[0] = 1;
  b[0] = 0;
  b[31] = 0xFF;
  c[0] = 1;
  c[1] = 1;
  std::vector<BlockHash> v{BlockHash(c), BlockHash(a), BlockHash(b)};
  std::sort(v.begin(), v.end());
  EXPECT_EQ(v, (std::vector<BlockHash>{BlockHash(b), BlockHash(a), BlockHash(c)}));
  EXPECT_TRUE(std::is_sorted(v.begin(), v.end(), [](const BlockHash& x, const BlockHash& y) {
    return x.to_string() < y.to_string();
  }));
  // Exercises the std::hash specialisation together with equality.
  std::unordered_set<BlockHash> set(v.begin(), v.end());
  EXPECT_EQ(set.size(), 3u);
  EXPECT_TRUE(set.contains(BlockHash(a)));
}

TEST(Hashes, M6idForms) {
  // The text is the reverse of the stored bytes, so its final "01" lands in bytes[0].
  const std::string text = repeat("00", 31) + "01";
  const M6id id = M6id::parse(text);
  EXPECT_EQ(id.bytes[0], 1);
  EXPECT_EQ(id.bytes[31], 0);
  EXPECT_EQ(id.to_string(), text);
  EXPECT_EQ(id.debug_string(), "M6id(" + text + ")");
  EXPECT_EQ(M6id::parse(repeat("AB", 32)).to_string(), repeat("ab", 32));

  auto stored = platform::record::to_bytes(id);
  // The length 32 is 0x20, written as eight little-endian bytes. The hash follows in stored order,
  // so its 01 comes first here and last in the text.
  EXPECT_EQ(util::to_hex(stored), "2000000000000000" "01" + repeat("00", 31));
  EXPECT_EQ(platform::record::from_bytes<M6id>(stored), id);
  EXPECT_EQ(platform::record::to_json(id).dump(), "\"" + text + "\"");
  EXPECT_EQ(platform::record::from_json<M6id>("\"" + text + "\""), id);

  struct Case {
    std::function<void()> run;
    std::string error;
  };
  // The first input announces 31 bytes and has them, so it fails on the length itself. The second
  // announces 33 with only 10 present, so it runs out of input before the length is judged.
  platform::codec::Bytes short_length(8 + 31, 0);
  short_length[0] = 31;
  platform::codec::Bytes long_length(8 + 10, 0);
  long_length[0] = 33;
  // "0x" plus 62 digits is 64 characters long, so it gets past the length check and fails on the x
  // as a digit. Both JSON inputs are four characters long, and the error is placed at the end of
  // the value, column 4.
  const Case cases[] = {
      {[&] { M6id::parse(text.substr(1)); }, "failed to parse hex"},
      {[&] { M6id::parse("0x" + text.substr(2)); }, "failed to parse hex digit"},
      {[&] { platform::record::from_bytes<M6id>(short_length); }, "invalid length 31, expected 32 bytes"},
      {[&] { platform::record::from_bytes<M6id>(long_length); }, "io error: unexpected end of file"},
      {[&] { platform::record::from_json<M6id>("true"); },
       "invalid type: boolean `true`, expected an ASCII hex string at line 1 column 4"},
      {[&] { platform::record::from_json<M6id>("\"zz\""); }, "failed to parse hex at line 1 column 4"},
  };
  for (const Case& c : cases) {
    try {
      c.run();
      ADD_FAILURE() << c.error;
    } catch (const platform::Error& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

// A record with a variable-length field and an optional one, so that hashing covers more than
// fixed-size values.
struct Sample {
  std::vector<uint8_t> memo;
  std::optional<BlockHash> parent;
  static constexpr std::string_view kName = "Sample";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("memo", self.memo);
    v("parent", self.parent);
  }
};

TEST(Hashes, HashFunctionsAgreeAndStreamTheCanonicalBytes) {
  // The cases are an empty list with no parent, a short list with one, and 5000 bytes, which span
  // several of BLAKE3's 1024-byte chunks.
  const Sample values[] = {{{}, std::nullopt}, {{1, 2, 3}, BlockHash(filled32(7))},
                           {std::vector<uint8_t>(5000, 9), std::nullopt}};
  for (const Sample& s : values) {
    auto expected = platform::blake3::hash(platform::record::canonical_bytes(s));
    EXPECT_EQ(hash(s), expected);
    EXPECT_EQ(hash_with_scratch_buffer(s), expected);
    EXPECT_EQ(hash_with_scratch_buffer(values[0]), hash(values[0]));  // reuse after a reset
  }
  // A pair of two 32-byte values: their 64 bytes, no length prefix.
  Hash a = filled32(1), b = filled32(2);
  platform::codec::Bytes concatenated(a.begin(), a.end());
  concatenated.insert(concatenated.end(), b.begin(), b.end());
  EXPECT_EQ(hash(std::pair{a, b}), platform::blake3::hash(concatenated));
  // Typed hashes encode as their raw 32 bytes, so this pair hashes like the pair of plain arrays.
  EXPECT_EQ(hash_with_scratch_buffer(std::pair{TxMerkleRoot(a), TxMerkleRoot(b)}),
            platform::blake3::hash(concatenated));
}

}  // namespace
}  // namespace halvern_types::hashes
