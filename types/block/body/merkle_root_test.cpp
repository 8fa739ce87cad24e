/*
 * Checks the body root against a second computation that feeds a BLAKE3 hasher by hand, so a
 * change in field order, integer width or tree shape shows up as a mismatch. `leaf_of`, `merge`
 * and `body_root` rebuild the hashing levels, while the commitments of a single transaction and of
 * the coinbase come from the library functions. Further cases change one part of a body at a time
 * to see whether the root moves, and provoke failures to see which one is reported.
 */
#include "types/block/body/merkle_root.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "platform/blake3/blake3.hpp"
#include "platform/error/error.hpp"
#include "types/block/coinbase/merkle_root.hpp"
#include "types/error/compute_merkle_root.hpp"
#include "types/test_fixtures.hpp"

namespace halvern_types::block::body {
namespace {

using namespace halvern_types::testing;
using error::compute_merkle_root::Inner;
using transaction::Amount;
using transaction::FilledTransaction;
using transaction::Output;
using Hash = hashes::Hash;

// Two of these sum to 2^64, one more than a u64 holds, while one alone is valid; the overflow
// cases below rest on that.
constexpr Amount kHalf = Amount{1} << 63;

Output amount_output(Amount v, uint8_t tag = 0xAA) { return Output{filled_address(tag), v}; }

// One input worth `in`, one output worth `out`: fee in - out.
FilledTransaction filled(Amount in, Amount out, uint8_t tag) {
  // The tag goes into the outpoint, the leaf hash and the addresses, so different tags give
  // different transactions. `spent_utxos` holds one entry for the one input, and the input side of
  // the fee comes from it.
  FilledTransaction tx;
  tx.transaction.inputs = {{transaction::outpoint::Regular{hashes::Txid(filled32(tag)), 0}, filled32(tag)}};
  tx.transaction.outputs = {amount_output(out, tag)};
  tx.spent_utxos = {amount_output(in, tag)};
  return tx;
}

// Hashes written out byte by byte, apart from the transaction's own commitment.
void put_u64(platform::blake3::Hasher& h, uint64_t v) {
  std::array<uint8_t, 8> b;
  // Lowest byte first: 258 is 0x0102 and gives 2, 1, 0, 0, 0, 0, 0, 0.
  for (size_t i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  h.update(b);
}

struct Node {
  Hash commitment;
  uint64_t fee, size;
};

Node leaf_of(const FilledTransaction& tx) {
  uint64_t fee = tx.get_fee(), size = tx.transaction.canonical_bytes().size();
  platform::blake3::Hasher h;
  put_u64(h, fee);
  put_u64(h, size);
  h.update(tx.transaction.compute_merkle_root().as_bytes());
  return {h.finalize(), fee, size};
}

// The totals go between the two child hashes, so swapping two different children changes the
// result even when their fees and sizes are equal.
Node merge(const Node& l, const Node& r) {
  platform::blake3::Hasher h;
  h.update(l.commitment);
  put_u64(h, l.fee + r.fee);
  put_u64(h, l.size + r.size);
  h.update(r.commitment);
  return {h.finalize(), l.fee + r.fee, l.size + r.size};
}

Hash body_root(const Coinbase& coinbase, const Hash& transactions_root) {
  platform::blake3::Hasher h;
  h.update(coinbase::compute_merkle_root(coinbase).as_bytes());
  h.update(transactions_root);
  return h.finalize();
}

Coinbase sample_coinbase() { return Coinbase{{1, 2, 3}, {amount_output(50)}}; }

TEST(CoinbaseMerkleRoot, CommitsToMemoAndOutputsRoot) {
  // An empty memo is just its four-byte zero length, and no outputs give a root of 32 zero bytes.
  std::vector<uint8_t> empty(4 + 32, 0);
  EXPECT_EQ(coinbase::compute_merkle_root(Coinbase{}).as_bytes(), platform::blake3::hash(empty));

  const Coinbase cb = sample_coinbase();
  platform::blake3::Hasher h;
  // Length 3 as four little-endian bytes, then the memo itself.
  h.update(std::array<uint8_t, 7>{3, 0, 0, 0, 1, 2, 3});
  h.update(transaction::outputs::compute_merkle_root(cb.outputs).as_bytes());
  EXPECT_EQ(coinbase::compute_merkle_root(cb).as_bytes(), h.finalize());
}

TEST(BodyMerkleRoot, TreeShapes) {
  const Coinbase cb = sample_coinbase();
  const std::vector<FilledTransaction> txs = {filled(100, 90, 1), filled(200, 170, 2), filled(300, 299, 3)};
  Node l0 = leaf_of(txs[0]), l1 = leaf_of(txs[1]), l2 = leaf_of(txs[2]);
  struct Case {
    size_t n;
    Hash transactions_root;
  };
  // For three leaves, picture a heap-style array of five nodes with the leaves at 2, 3 and 4: node
  // 1 joins l1 and l2, and the root joins node 1 with l0 at 2.
  const Case cases[] = {
      {0, Hash{}},
      {1, l0.commitment},
      {2, merge(l0, l1).commitment},
      {3, merge(merge(l1, l2), l0).commitment},  // the first transaction is combined last
  };
  for (const Case& c : cases) {
    std::span<const FilledTransaction> some(txs.data(), c.n);
    EXPECT_EQ(compute_merkle_root(cb, some).as_bytes(), body_root(cb, c.transactions_root)) << c.n;
  }
}

TEST(BodyMerkleRoot, CommitsToWhatTheBodyCarriesExceptProofsAndAuthorizations) {
  const Coinbase cb = sample_coinbase();
  const std::vector<FilledTransaction> txs = {filled(100, 90, 1), filled(200, 170, 2)};
  const hashes::MerkleRoot root = compute_merkle_root(cb, txs);

  std::vector<Authorized<FilledTransaction>> authorized;
  for (const auto& tx : txs) authorized.push_back({tx, {authorization::Authorization{}}});
  EXPECT_EQ(compute_merkle_root(cb, authorized), root);

  std::vector<FilledTransaction> reproved = txs;
  reproved[1].transaction.proof = Proof{{3}, {NodeHash::some(filled32(9))}};
  EXPECT_EQ(compute_merkle_root(cb, reproved), root);

  // Each change works on fresh copies, so its root is compared with that of the unchanged body and
  // does not build on an earlier change.
  auto with = [&](auto change) {
    Coinbase c = cb;
    std::vector<FilledTransaction> t = txs;
    change(c, t);
    return compute_merkle_root(c, t);
  };
  EXPECT_NE(with([](Coinbase& c, auto&) { c.memo.push_back(4); }), root);
  EXPECT_NE(with([](Coinbase& c, auto&) { c.outputs[0] = amount_output(51); }), root);
  EXPECT_NE(with([](Coinbase&, auto& t) { t[0].transaction.outputs[0] = amount_output(91, 1); }), root);
  EXPECT_NE(with([](Coinbase&, auto& t) { std::swap(t[0], t[1]); }), root);
  // The transaction itself stays the same; only its fee goes from 30 to 31, which shows that the
  // leaf hashes the fee separately.
  EXPECT_NE(with([](Coinbase&, auto& t) { t[1].spent_utxos[0] = amount_output(201, 2); }), root);  // fee
}

// The error's display and cause chain stop at one fixed text; the debug form says which
// transaction and why.
TEST(BodyMerkleRoot, ReportsTheFirstFailure) {
  const FilledTransaction ok = filled(100, 90, 1);
  const FilledTransaction underfunded = filled(10, 11, 2);
  const FilledTransaction big_fee = filled(kHalf, 0, 3);
  // The two outputs overflow the total in the coinbase's outputs tree. Paired with an underfunded
  // transaction, this shows that a transaction's failure is reported ahead of the coinbase's.
  Coinbase overflowing{{}, {amount_output(kHalf), amount_output(kHalf)}};
  struct Case {
    const char* name;
    Coinbase coinbase;
    std::vector<FilledTransaction> txs;
    Inner::Kind kind;
    std::string debug;
  };
  const std::string txid = underfunded.transaction.txid().to_string();
  const Case cases[] = {
      {"underfunded", {}, {ok, underfunded}, Inner::Kind::TxFee,
       "Error(TxFee { txid: " + txid + ", source: Underfunded })"},
      {"transaction before coinbase", overflowing, {underfunded}, Inner::Kind::TxFee,
       "Error(TxFee { txid: " + txid + ", source: Underfunded })"},
      {"coinbase", overflowing, {ok}, Inner::Kind::CoinbaseMerkleRoot,
       "Error(CoinbaseMerkleRoot(MergeCbmtNodes(ValueOverflow)))"},
      {"fee total", {}, {big_fee, big_fee}, Inner::Kind::FeeTotalOverflow, "Error(FeeTotalOverflow)"},
  };
  for (const Case& c : cases) {
    try {
      compute_merkle_root(c.coinbase, c.txs);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const error::compute_merkle_root::Error& e) {
      EXPECT_EQ(platform::render_chain(e), "failed to compute merkle root") << c.name;
      EXPECT_EQ(e.inner().kind(), c.kind) << c.name;
      EXPECT_EQ(e.debug_string(), c.debug) << c.name;
    }
  }
}

}  // namespace
}  // namespace halvern_types::block::body
