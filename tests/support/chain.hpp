// The simulated L1 chain: real blocks with 80-byte headers hashed by double SHA-256, heights
// from a genesis block whose parent is all zero, the work of each block from its difficulty
// bits, and per block what the enforcer reports for slot 88 (the BMM commitment, deposits and
// withdrawal-bundle events). Every block ever built is kept, so a block that a reorganisation
// took off the active chain can still be asked about.
//
// Not thread-safe: its owner serialises access.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/bitcoin/block.hpp"
#include "platform/bitcoin/hashes.hpp"
#include "platform/bitcoin/outpoint.hpp"
#include "platform/bitcoin/transaction.hpp"
#include "types/sidechain.hpp"

namespace quorvel_sim {

namespace btc = platform::bitcoin;

using Bytes32 = std::array<uint8_t, 32>;
// A 256-bit number as 32 little-endian bytes (the order the enforcer sends work in).
using Work = std::array<uint8_t, 32>;

// A BIP300 deposit into slot 88, as the enforcer reports it.
struct DepositEvent {
  uint64_t sequence_number = 0;
  btc::OutPoint outpoint;
  std::string address;  // the destination text, passed on as given
  uint64_t value_sats = 0;
};

enum class BundleStatus { Submitted, Succeeded, Failed };

// Something that happened to a withdrawal bundle in a block.
struct BundleEvent {
  btc::Txid m6id;
  BundleStatus status = BundleStatus::Submitted;
  uint64_t sequence_number = 0;                   // reported with Succeeded
  std::optional<btc::Transaction> transaction;    // reported with Succeeded when known
};

using BlockEvent = std::variant<DepositEvent, BundleEvent>;

// A transaction of a block other than the coinbase, with the fee its wallet paid.
struct FeeTx {
  btc::Transaction tx;
  uint64_t fee = 0;
};

// What a new block holds besides its coinbase.
struct BlockContents {
  std::optional<Bytes32> bmm_commitment;      // h* committed in the coinbase for slot 88
  std::vector<btc::TxOut> coinbase_extra;     // further coinbase outputs, after the commitment
  std::vector<FeeTx> txs;
  std::vector<BlockEvent> events;
};

struct BlockRecord {
  btc::Block block;
  btc::BlockHash hash;
  uint32_t height = 0;
  Work work{};        // this block alone
  Work chain_work{};  // the sum from the genesis block up to this one
  std::vector<std::optional<uint64_t>> fees;  // per transaction; none for the coinbase
  std::optional<Bytes32> bmm_commitment;
  std::vector<BlockEvent> events;
};

// How the active chain moved: blocks taken off (newest first), then blocks put on (oldest first).
struct ChainSwitch {
  std::vector<btc::BlockHash> disconnected;
  std::vector<btc::BlockHash> connected;
};

// The work that a block with difficulty `bits` proves: 2^256 / (target + 1). Throws
// std::invalid_argument for bits whose target is zero, negative or beyond 256 bits.
Work work_from_bits(uint32_t bits);
// a + b, modulo 2^256.
Work add_work(const Work& a, const Work& b);
// -1, 0 or 1 as a is less than, equal to or greater than b.
int compare_work(const Work& a, const Work& b);

class Chain {
 public:
  // A chain whose first block is `genesis` (its parent must be all zero).
  explicit Chain(btc::Block genesis);

  // The simulator's own first block: one coinbase, regtest difficulty (bits 0x207fffff).
  static btc::Block default_genesis();

  const BlockRecord& tip() const { return *active_.back(); }
  uint32_t height() const { return tip().height; }
  // The block with this hash, on the active chain or not; nullptr when unknown.
  const BlockRecord* find(const btc::BlockHash& hash) const;
  // The active chain's block at `height`; nullptr above the tip.
  const BlockRecord* at_height(uint32_t height) const;
  bool is_active(const btc::BlockHash& hash) const;
  // The block holding a transaction and its index there; blocks of the active chain win.
  std::optional<std::pair<const BlockRecord*, size_t>> find_tx(const btc::Txid& txid) const;

  // Builds a block on `parent` (which must be known) holding `contents`, with the parent's
  // difficulty bits and a time 600 seconds after it. The block becomes the tip when its chain
  // has more work than the tip's. Returns the new block and how the active chain moved.
  std::pair<const BlockRecord*, ChainSwitch> mine(const btc::BlockHash& parent, BlockContents contents);

 private:
  const BlockRecord& insert(BlockRecord record);

  std::unordered_map<btc::BlockHash, BlockRecord> blocks_;
  std::vector<const BlockRecord*> active_;  // index = height
  std::unordered_map<btc::Txid, std::vector<std::pair<btc::BlockHash, size_t>>> txs_;
  uint64_t mined_ = 0;  // blocks built so far; makes every coinbase unique
};

}  // namespace quorvel_sim
