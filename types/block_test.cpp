/*
 * Pins the byte layouts, hashes, JSON forms and body arithmetic of a block against values written
 * out by hand. The header tests build expected hex from fixed fill bytes, then damage single bytes
 * of a good encoding to reach the decoder's error texts. The body tests join transactions with
 * their authorizations, split them again, and list or sum the outputs. Helpers in the unnamed
 * namespace supply the samples; they share no state apart from one signing key, created on first
 * use.
 */
#include "types/block.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "types/error.hpp"
#include "types/test_fixtures.hpp"
#include "platform/record/canonical.hpp"

namespace halvern_types::block {
namespace {

using namespace halvern_types::testing;
using transaction::Output;

// Lopsided on purpose, so that byte order shows: the binary forms begin with 01, while the JSON
// text is reversed and ends with 01.
platform::bitcoin::BlockHash main_hash() {
  auto bytes = filled32(0);
  bytes[0] = 1;
  return platform::bitcoin::BlockHash(bytes);
}

// Gives each hash field its own fill byte, so a swapped or missing field changes the expected hex.
// `parent` decides whether the optional side hash is present, which shifts the offset of what
// follows it.
Header header(bool parent, std::vector<NodeHash> roots) {
  Header h;
  h.merkle_root = hashes::MerkleRoot(filled32(0x11));
  if (parent) h.prev_side_hash = hashes::BlockHash(filled32(0x22));
  h.prev_main_hash = main_hash();
  h.roots = std::move(roots);
  h.producer = filled32(0x33);
  h.game_hash = filled32(0x44);
  return h;
}

// The canonical form writes the absent parent as a single 00, the root count as four little-endian
// bytes, and each root as a bare 32 bytes without its variant, so Empty becomes zeros.
TEST(Header, CanonicalEncodingIsWhatTheBlockHashCovers) {
  const NodeHash some = NodeHash::some(filled32(0x55));
  const Header first = header(false, {some, NodeHashEmpty{}});
  const std::string main = "01" + repeat("00", 31);
  EXPECT_EQ(hex(platform::record::canonical_bytes(first)), repeat("11", 32) + "00" + main + "02000000" +
                                                   repeat("55", 32) + repeat("00", 32) +
                                                   repeat("33", 32) + repeat("44", 32));
  // 133 is 32 merkle root + 1 parent flag + 32 main hash + 4 count + 32 producer + 32 game hash.
  // Two roots add 64; in the next line a present parent adds 32 instead, giving 165.
  EXPECT_EQ(platform::record::canonical_size(first), 133u + 64);
  EXPECT_EQ(platform::record::canonical_size(header(true, {})), 165u);
  EXPECT_EQ(first.hash().as_bytes(), platform::blake3::hash(platform::record::canonical_bytes(first)));

  // Empty and Placeholder roots hash alike and are stored apart.
  const Header empty = header(true, {NodeHashEmpty{}});
  // Only the storage form tells the two apart, through the variant index before the root. A header
  // must therefore not be rebuilt from its canonical bytes.
  const Header placeholder = header(true, {NodeHashPlaceholder{}});
  EXPECT_EQ(empty.hash(), placeholder.hash());
  EXPECT_NE(platform::record::to_bytes(empty), platform::record::to_bytes(placeholder));
}

// Storage differs from the canonical form in three ways: the main hash carries an eight-byte
// length (0x20 = 32), the root count takes eight bytes, and each root starts with a four-byte
// variant index. Here Some is index 2 followed by its hash, and Placeholder is index 1 with
// nothing after it.
TEST(Header, StorageLayout) {
  const Header h = header(true, {NodeHash::some(filled32(0x55)), NodeHashPlaceholder{}});
  EXPECT_EQ(hex(platform::record::to_bytes(h)), repeat("11", 32) + "01" + repeat("22", 32) +
                                        "2000000000000000" + "01" + repeat("00", 31) +
                                        "0200000000000000"
                                        "02000000" +
                                        repeat("55", 32) + "01000000" + repeat("33", 32) +
                                        repeat("44", 32));
  // 145 is the size with no parent and no roots. The parent adds 32, the two variant indexes 4
  // each, and the single Some hash 32, which makes 217 bytes.
  EXPECT_EQ(platform::record::storage_size(h), 145u + 32 + 4 * 2 + 32);
  EXPECT_EQ(platform::record::from_bytes<Header>(platform::record::to_bytes(h)), h);
  // Without a parent the root count sits at byte 32 + 1 + 8 + 32 = 73. Two hex digits stand for a
  // byte, hence the doubled offset and 16 digits for eight zero bytes.
  EXPECT_EQ(hex(platform::record::to_bytes(header(false, {}))).substr(2 * 73, 16), repeat("0", 16));

  Bytes bad_length = platform::record::to_bytes(h);
  // Byte 65 follows the merkle root (32), the parent flag (1) and the parent (32), so it is the
  // low byte of the main hash's length.
  bad_length[65] = 31;
  EXPECT_EQ(storage_error<Header>(bad_length), "invalid length 31, expected 32 bytes");
  Bytes bad_root = platform::record::to_bytes(h);
  // From byte 65, skip the length and main hash (40) and the root count (8) to reach byte 113, the
  // low byte of the first root's variant index. It held 2, and 3 is the first index out of range.
  bad_root[65 + 40 + 8] = 3;
  EXPECT_EQ(storage_error<Header>(bad_root),
            "invalid value: integer `3`, expected variant index 0 <= i < 3");
}

// The coinbase txid hashes the merkle root, the main hash, then the parent flag and parent. The
// main hash comes before the parent here, the reverse of the header's own order, so the message
// cannot be cut out of the canonical header.
TEST(Header, CoinbaseTxid) {
  for (bool parent : {false, true}) {
    const Header h = header(parent, {});
    Bytes message = platform::record::canonical_bytes(h.merkle_root);
    const auto main = main_hash().bytes();
    message.insert(message.end(), main.begin(), main.end());
    message.push_back(parent ? 1 : 0);
    if (parent) message.insert(message.end(), 32, 0x22);
    EXPECT_EQ(message.size(), parent ? 97u : 65u);
    EXPECT_EQ(h.compute_coinbase_txid().as_bytes(), platform::blake3::hash(message));
  }
}

// Hashes with a type of their own print as hex strings, while producer and game_hash print as
// number arrays: 0x33 is 51 and 0x44 is 68.
TEST(Header, Json) {
  const Header h = header(false, {NodeHashEmpty{}});
  const std::string numbers33 = "[" + repeat("51,", 31) + "51]";
  const std::string numbers44 = "[" + repeat("68,", 31) + "68]";
  const std::string main = repeat("0", 62) + "01";
  const std::string json = R"({"merkle_root":")" + repeat("11", 32) +
                           R"(","prev_side_hash":null,"prev_main_hash":")" + main +
                           R"(","roots":["Empty"],"producer":)" + numbers33 + R"(,"game_hash":)" +
                           numbers44 + "}";
  EXPECT_EQ(platform::record::to_json(h).dump(), json);
  EXPECT_EQ(platform::record::from_json<Header>(json), h);

  // Reading is looser than writing: fields may come in another order, and the parent, producer and
  // game_hash may be left out, the last two then reading as zeros. A positional array of the first
  // four fields is accepted too.
  Header zeros = h;
  zeros.producer = {};
  zeros.game_hash = {};
  const std::string bare = R"({"roots":["Empty"],"prev_main_hash":")" + main +
                           R"(","merkle_root":")" + repeat("11", 32) + R"("})";
  EXPECT_EQ(platform::record::from_json<Header>(bare), zeros);
  const std::string four = R"([")" + repeat("11", 32) + R"(",null,")" + main + R"(",["Empty"]])";
  EXPECT_EQ(platform::record::from_json<Header>(four), zeros);

  EXPECT_EQ(json_error<Header>(R"({"prev_main_hash":")" + main + R"(","merkle_root":")" +
                               repeat("11", 32) + R"("})"),
            "missing field `roots`");
  // Roots are the fourth element and have no default, so an array of three stops there. The
  // message still names all 6 elements of the struct.
  EXPECT_EQ(json_error<Header>(R"([")" + repeat("11", 32) + R"(",null,")" + main + R"("])"),
            "invalid length 3, expected struct Header with 6 elements");
  EXPECT_EQ(json_error<Header>(R"({"roots":[],"prev_main_hash":")" + main + R"(","merkle_root":")" +
                               repeat("11", 32) + R"(","producer":[1]})"),
            "invalid length 1, expected an array of length 32");
  EXPECT_EQ(json_error<Block>("[]"), "invalid length 0, expected struct Block with 2 elements");
}

Output value_output(uint64_t v) { return Output{filled_address(0xAA), v}; }
// The 32 bytes of 9 are the account key that `game_deposits` is later expected to return beside
// the value.
Output deposit_output(uint64_t v) {
  return Output{filled_address(0xAA), transaction::output::content::GameDeposit{v, filled32(9)}};
}

// Inputs of one transaction differ by output index and those of different transactions by tag, so
// callers need a fresh tag to keep outpoints distinct.
transaction::Transaction with_inputs(size_t n, uint8_t tag) {
  transaction::Transaction tx;
  for (size_t i = 0; i < n; ++i)
    tx.inputs.push_back(
        {transaction::outpoint::Regular{hashes::Txid(filled32(tag)), static_cast<uint32_t>(i)},
         filled32(tag)});
  return tx;
}

// A valid authorization (signing draws a fresh nonce, so no two are equal).
authorization::Authorization auth(uint8_t n) {
  static const platform::frost::SigningKey key = platform::frost::SigningKey::generate();
  return {key.verifying_key(), platform::frost::sign(key, Bytes{n})};
}

// `make` flattens the authorizations into one list, and `authorized_transactions` hands them back
// by input count. With 2, 0 and 1 inputs the shares are the first two, none, and the third, so a
// transaction without inputs must not consume one.
TEST(Body, MakeAndTakeApartAuthorizedTransactions) {
  EXPECT_TRUE(body::Body::make({}, {}).authorized_transactions().empty());
  const std::vector<transaction::Authorized<transaction::Transaction>> list = {
      {with_inputs(2, 1), {auth(1), auth(2)}},
      {with_inputs(0, 2), {}},
      {with_inputs(1, 3), {auth(3)}},
  };
  const body::Body b = body::Body::make(list, {});
  // Compares with the stored authorizations, since calling `auth` again would give different
  // signatures.
  EXPECT_EQ(b.authorizations, (std::vector{list[0].authorizations[0], list[0].authorizations[1],
                                           list[2].authorizations[0]}));
  EXPECT_EQ(b.inputs_len(), 3u);
  EXPECT_EQ(b.authorized_transactions(), list);
  EXPECT_EQ(b.get_inputs().size(), 3u);
  EXPECT_EQ(b.get_inputs()[2], list[2].transaction.inputs[0].first);
}

TEST(Body, OutputsAndGameDeposits) {
  transaction::Transaction tx;
  tx.outputs = {value_output(1), deposit_output(2), value_output(3)};
  const body::Coinbase coinbase{{}, {value_output(1), deposit_output(2), value_output(3)}};
  const hashes::CoinbaseTxid cb(filled32(0xCB));
  // A game deposit in a transaction yields no spendable output, but the others keep their original
  // positions, so the transaction gives 0 and 2 rather than 0 and 1. In the coinbase the deposit
  // is kept and all three appear.
  const auto outputs = body::Body::get_outputs(cb, coinbase, std::vector{tx});
  std::vector<transaction::outpoint::OutPoint> keys;
  for (const auto& [k, v] : outputs) keys.push_back(k);
  const hashes::Txid txid = tx.txid();
  EXPECT_EQ(keys,
            (std::vector<transaction::outpoint::OutPoint>{
                transaction::outpoint::Regular{txid, 0}, transaction::outpoint::Regular{txid, 2},
                transaction::outpoint::Coinbase{cb, 0}, transaction::outpoint::Coinbase{cb, 1},
                transaction::outpoint::Coinbase{cb, 2}}));

  // `has_game_deposit` notices a deposit in the coinbase, yet `game_deposits` lists those of
  // transactions only. Once `tx` is added the list holds its 2, and the coinbase's 5 stays out.
  body::Body b;
  b.coinbase.outputs = {deposit_output(5)};
  EXPECT_TRUE(b.has_game_deposit());
  EXPECT_TRUE(b.game_deposits().empty());
  b.transactions = {tx};
  EXPECT_EQ(b.game_deposits(),
            (std::vector<std::pair<transaction::output::content::AccountKey, uint64_t>>{
                {filled32(9), 2}}));
}

TEST(Body, CoinbaseValue) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  body::Body b;
  EXPECT_EQ(b.get_coinbase_value(), 0u);
  // Within one withdrawal the sum is capped: (2^64 - 2) + 5 would be 2^64 + 3, and the result
  // stays at 2^64 - 1.
  b.coinbase.outputs = {Output{
      filled_address(1), transaction::output::content::Withdrawal{kMax - 1, 5, segwit_address()}}};
  EXPECT_EQ(b.get_coinbase_value(), kMax);
  // Across outputs the sum is checked instead: 2^63 + 2^63 is 2^64, one beyond the range, and
  // throws.
  b.coinbase.outputs = {value_output(uint64_t{1} << 63), value_output(uint64_t{1} << 63)};
  EXPECT_THROW(b.get_coinbase_value(), error::AmountOverflow);
}

TEST(Body, Encodings) {
  body::Body b = body::Body::make(
      std::vector<transaction::Authorized<transaction::Transaction>>{
          {with_inputs(1, 1), {auth(1)}}},
      body::Coinbase{{7, 8}, {value_output(1)}});
  const Bytes canonical = platform::record::canonical_bytes(b);
  // The three groups are the coinbase (memo count, 2 memo bytes, output count, one 29-byte
  // output), the transactions, and the authorizations at 96 bytes each. Each list starts with a
  // four-byte count.
  EXPECT_EQ(canonical.size(),
            (4 + 2 + 4 + 29) + (4 + platform::record::canonical_size(b.transactions[0])) + (4 + 96));
  EXPECT_EQ(hex(Bytes(canonical.begin(), canonical.begin() + 6)),
            "02000000"
            "0708");
  EXPECT_EQ(platform::record::from_bytes<body::Body>(platform::record::to_bytes(b)), b);
  // The header's merkle root is a filler that was not computed from this body; decoding a block
  // does not compare the two.
  const Block block{header(true, {}), b};
  EXPECT_EQ(platform::record::from_bytes<Block>(platform::record::to_bytes(block)), block);
  EXPECT_EQ(platform::record::from_json<Block>(platform::record::to_json(block).dump()), block);
  EXPECT_EQ(platform::record::to_json(b.coinbase).dump(),
            R"({"memo":[7,8],"outputs":[)" + platform::record::to_json(value_output(1)).dump() + "]}");
}

}  // namespace
}  // namespace halvern_types::block
