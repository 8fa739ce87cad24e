/*
 * Builds simulated L1 blocks and keeps track of which branch is active. mine assembles a block,
 * insert stores it and indexes its transactions, and the accumulated work then decides whether the
 * active chain moves. blocks_ owns the records and is never erased from, while active_ only points
 * into it; an unordered_map keeps its elements in place when it grows, so those pointers stay
 * valid. Work travels as little-endian bytes and is turned into a wide integer for arithmetic.
 */
#include "tests/support/chain.hpp"

#include <algorithm>
#include <boost/multiprecision/cpp_int.hpp>
#include <stdexcept>

#include "tests/support/bmm_scripts.hpp"

namespace quorvel_sim {
namespace {

using boost::multiprecision::uint256_t;
using boost::multiprecision::uint512_t;

// Starts at byte 31, the most significant, so that each shift makes room for the next lower byte.
uint256_t from_le(const Work& w) {
  uint256_t v = 0;
  for (size_t i = 32; i-- > 0;) v = (v << 8) | w[i];
  return v;
}

Work to_le(uint256_t v) {
  Work w{};
  for (size_t i = 0; i < 32; ++i) {
    w[i] = static_cast<uint8_t>(v & 0xff);
    v >>= 8;
  }
  return w;
}

// A minimal little-endian number push, as BIP34 puts the height first in a coinbase.
platform::codec::Bytes script_number(uint64_t n) {
  // 1000 becomes e8 03, 128 becomes 80 00 because of the sign bit, and 0 becomes no bytes at all.
  platform::codec::Bytes out;
  while (n > 0) {
    out.push_back(static_cast<uint8_t>(n & 0xff));
    n >>= 8;
  }
  if (!out.empty() && (out.back() & 0x80)) out.push_back(0);  // keep it positive
  return out;
}

constexpr btc::Amount kSubsidy = 50 * btc::kSatsPerCoin;

}  // namespace

// The top byte of the bits is an exponent in bytes and the low 23 bits are the mantissa. For
// 0x207fffff the exponent is 32, so the target is 0x7fffff shifted left by 232 bits, just under
// 2^255, and the work comes out as 2.
Work work_from_bits(uint32_t bits) {
  uint32_t exponent = bits >> 24;
  uint32_t mantissa = bits & 0x007fffff;
  if ((bits & 0x00800000) != 0 || mantissa == 0) throw std::invalid_argument("difficulty bits give no positive target");
  uint512_t target = mantissa;
  if (exponent <= 3) {
    target >>= 8 * (3 - exponent);
  } else {
    target <<= 8 * (exponent - 3);
  }
  // A small exponent can shift the mantissa down to zero, and a very large one can push it out of
  // the 512 bits altogether; the zero test catches both.
  if (target == 0 || (target >> 256) != 0) throw std::invalid_argument("difficulty bits give no 256-bit target");
  // 2^256 itself needs 257 bits, hence the wider type. The target is at least 1 here, so the
  // quotient is at most 2^255 and fits the cast.
  uint512_t work = (uint512_t(1) << 256) / (target + 1);
  return to_le(static_cast<uint256_t>(work));
}

Work add_work(const Work& a, const Work& b) { return to_le(from_le(a) + from_le(b)); }

int compare_work(const Work& a, const Work& b) {
  uint256_t x = from_le(a), y = from_le(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

btc::Block Chain::default_genesis() {
  btc::Transaction coinbase;
  coinbase.version = 1;
  btc::Script sig;
  sig.push_data(script_number(0));
  const std::string message = "quorvel simulated L1";
  sig.push_data(platform::codec::ByteView(reinterpret_cast<const uint8_t*>(message.data()), message.size()));
  coinbase.input.push_back(btc::TxIn{btc::OutPoint::null(), sig, 0xffffffff, {}});
  coinbase.output.push_back(btc::TxOut{kSubsidy, btc::Script(platform::codec::Bytes{btc::opcodes::OP_TRUE})});

  btc::Block genesis;
  genesis.header.version = 1;
  genesis.header.time = 1'700'000'000;
  genesis.header.bits = 0x207fffff;
  genesis.txdata.push_back(std::move(coinbase));
  // The block hash covers the header, which commits to the transactions through this root, so it
  // is computed after the coinbase is in place. With no varying input the hash is the same on
  // every run.
  genesis.header.merkle_root = genesis.compute_merkle_root().root;
  return genesis;
}

// Height stays at its default of 0, and the chain work starts as the block's own work. The hash
// and the fee count are taken before the block is moved into the record.
Chain::Chain(btc::Block genesis) {
  if (!genesis.header.prev_blockhash.is_zero()) throw std::invalid_argument("a genesis block has no parent");
  BlockRecord record;
  record.hash = genesis.block_hash();
  record.work = work_from_bits(genesis.header.bits);
  record.chain_work = record.work;
  record.fees.assign(genesis.txdata.size(), std::nullopt);
  record.block = std::move(genesis);
  active_.push_back(&insert(std::move(record)));
}

// Copies the hash first because the record is moved into the map. A transaction may sit in blocks
// of several branches, so each txid maps to a list of places.
const BlockRecord& Chain::insert(BlockRecord record) {
  btc::BlockHash hash = record.hash;
  auto [it, fresh] = blocks_.emplace(hash, std::move(record));
  if (!fresh) throw std::logic_error("simulated block built twice");
  const BlockRecord& r = it->second;
  for (size_t i = 0; i < r.block.txdata.size(); ++i) txs_[r.block.txdata[i].txid()].emplace_back(hash, i);
  return r;
}

const BlockRecord* Chain::find(const btc::BlockHash& hash) const {
  auto it = blocks_.find(hash);
  return it == blocks_.end() ? nullptr : &it->second;
}

const BlockRecord* Chain::at_height(uint32_t height) const {
  return height < active_.size() ? active_[height] : nullptr;
}

bool Chain::is_active(const btc::BlockHash& hash) const {
  const BlockRecord* r = find(hash);
  return r != nullptr && at_height(r->height) == r;
}

// Keeps the first recorded place as a fallback and replaces it as soon as a block on the active
// chain turns up. A transaction found only in disconnected blocks is therefore still reported.
std::optional<std::pair<const BlockRecord*, size_t>> Chain::find_tx(const btc::Txid& txid) const {
  auto it = txs_.find(txid);
  if (it == txs_.end()) return std::nullopt;
  std::optional<std::pair<const BlockRecord*, size_t>> found;
  for (const auto& [hash, index] : it->second) {
    const BlockRecord* r = find(hash);
    if (!found || is_active(hash)) found.emplace(r, index);
    if (is_active(hash)) break;
  }
  return found;
}

std::pair<const BlockRecord*, ChainSwitch> Chain::mine(const btc::BlockHash& parent_hash, BlockContents contents) {
  const BlockRecord* parent = find(parent_hash);
  if (parent == nullptr) throw std::invalid_argument("unknown parent block " + parent_hash.to_string());
  uint32_t height = parent->height + 1;

  uint64_t fees = 0;
  for (const FeeTx& t : contents.txs) fees += t.fee;

  btc::Transaction coinbase;
  btc::Script sig;
  sig.push_data(script_number(height));
  // Without the counter, two empty blocks on one parent would have identical bytes and hash, and
  // insert would throw.
  sig.push_data(script_number(++mined_));
  coinbase.input.push_back(btc::TxIn{btc::OutPoint::null(), sig, 0xffffffff, {}});
  coinbase.output.push_back(
      btc::TxOut{kSubsidy + fees, btc::Script(platform::codec::Bytes{btc::opcodes::OP_TRUE})});
  if (contents.bmm_commitment) coinbase.output.push_back(btc::TxOut{0, bmm_commitment_script(*contents.bmm_commitment)});
  for (btc::TxOut& out : contents.coinbase_extra) coinbase.output.push_back(std::move(out));

  BlockRecord record;
  record.height = height;
  record.block.header.version = 0x20000000;
  record.block.header.prev_blockhash = parent_hash;
  record.block.header.time = parent->block.header.time + 600;
  record.block.header.bits = parent->block.header.bits;
  // The coinbase goes in first, and fees grows in step with txdata so that both share one index.
  record.block.txdata.push_back(std::move(coinbase));
  record.fees.push_back(std::nullopt);
  for (FeeTx& t : contents.txs) {
    record.block.txdata.push_back(std::move(t.tx));
    record.fees.push_back(t.fee);
  }
  record.block.header.merkle_root = record.block.compute_merkle_root().root;
  record.hash = record.block.block_hash();
  record.work = work_from_bits(record.block.header.bits);
  record.chain_work = add_work(parent->chain_work, record.work);
  record.bmm_commitment = contents.bmm_commitment;
  record.events = std::move(contents.events);
  const BlockRecord& added = insert(std::move(record));

  ChainSwitch moved;
  // A tie keeps the current tip, so a competing branch must become strictly heavier before it
  // takes over.
  if (compare_work(added.chain_work, tip().chain_work) <= 0) return {&added, moved};

  // Walk the new branch back to the active chain, then swap the part above the fork.
  std::vector<const BlockRecord*> branch;
  // The walk ends at the latest at the genesis block, which is always active. The new block is not
  // active yet, so branch holds at least one entry.
  for (const BlockRecord* r = &added; !is_active(r->hash); r = find(r->block.header.prev_blockhash)) branch.push_back(r);
  uint32_t fork_height = branch.back()->height - 1;
  // With the tip at height 3, a fork at height 1 and a new block at height 4, this removes heights
  // 3 and 2, and the loop below adds 2, 3 and 4. When the block extends the tip, nothing is
  // removed.
  while (active_.size() > fork_height + 1) {
    moved.disconnected.push_back(active_.back()->hash);
    active_.pop_back();
  }
  for (auto it = branch.rbegin(); it != branch.rend(); ++it) {
    active_.push_back(*it);
    moved.connected.push_back((*it)->hash);
  }
  return {&added, moved};
}

}  // namespace quorvel_sim
