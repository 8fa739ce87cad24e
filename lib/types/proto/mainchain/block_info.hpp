// The node's own records of what the enforcer reports about L1 blocks: header information, the
// block's BMM commitment and two-way-peg events (deposits and withdrawal-bundle events), and
// the items of the enforcer's event stream. Plain values, made from enforcer answers by the
// conversions in convert.hpp and read back from the archive.
//
// Storage (the archive's stored format, byte-exact):
// - BlockHeaderInfo, always 124 bytes: u64 32, block_hash; u64 32, prev_block_hash (internal
//   byte order); height u32; u64 32, work as 32 big-endian bytes.
// - BlockInfo: option tag, the 32 commitment bytes; u64 count, the events.
// - BlockEvent: u32 index (0 Deposit, 1 WithdrawalBundle), then the payload. Deposit: tx_index
//   u64; u64 32, txid, vout u32; the output's storage encoding; option tag, 32 account bytes.
// JSON (compact, for error texts): hashes as the mainchain shows them, work as 64 hex digits of
// its big-endian bytes, the commitment as the sidechain hash's text, the outpoint as
// "txid:vout", the game account as an array of 32 numbers or null.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/types/proto/mainchain/work.hpp"
#include "platform/bitcoin/hashes.hpp"
#include "platform/bitcoin/outpoint.hpp"
#include "platform/codec/codec.hpp"
#include "types/hashes.hpp"
#include "types/transaction/output.hpp"
#include "types/util/mainchain_hash.hpp"
#include "platform/record/record.hpp"
#include "types/withdrawal_bundle_event.hpp"

namespace platform::json {
class Reader;
}

namespace halvern::types::proto::mainchain {

using MainBlockHash = platform::bitcoin::BlockHash;
using MainTxid = platform::bitcoin::Txid;
using MainOutPoint = platform::bitcoin::OutPoint;
using halvern_types::transaction::output::Output;

// The field adapter of `work`: u64 32 then the 32 big-endian bytes in storage; 64 lower-case hex
// digits of those bytes in JSON.
struct WorkCodec {
  template <platform::codec::ByteSink S>
  static void encode_storage(platform::codec::Writer<S>& w, const Work& work) {
    w.template le<std::uint64_t>(32);
    w.bytes(work_to_be_bytes(work));
  }
  static void decode_storage(platform::codec::Reader& r, Work& out);
  static constexpr std::size_t kStorageMinSize = 40;
  static void encode_json(nlohmann::ordered_json& out, const Work& work);
  static void decode_json(platform::json::Reader& r, Work& out);
  // Its decimal digits.
  static std::string debug_string(const Work& work) { return work.str(); }
};

// The field adapter of a deposit's mainchain outpoint: u64 32, the txid, vout u32 in storage
// (44 bytes); "txid:vout" in JSON.
struct MainOutPointCodec {
  template <platform::codec::ByteSink S>
  static void encode_storage(platform::codec::Writer<S>& w, const MainOutPoint& outpoint) {
    w.template le<std::uint64_t>(32);
    w.bytes(outpoint.txid.bytes());
    w.template le<std::uint32_t>(outpoint.vout);
  }
  static void decode_storage(platform::codec::Reader& r, MainOutPoint& out);
  static constexpr std::size_t kStorageMinSize = 44;
  static void encode_json(nlohmann::ordered_json& out, const MainOutPoint& outpoint);
  static void decode_json(platform::json::Reader& r, MainOutPoint& out);
};

// One L1 block's header as the enforcer reports it (its timestamp is not kept).
struct BlockHeaderInfo {
  MainBlockHash block_hash;
  MainBlockHash prev_block_hash;  // all zero for a block without parent
  std::uint32_t height = 0;
  Work work;  // this block's own work, not the chain's total

  static constexpr std::string_view kName = "BlockHeaderInfo";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("block_hash", self.block_hash, halvern_types::util::MainchainHash{});
    v("prev_block_hash", self.prev_block_hash, halvern_types::util::MainchainHash{});
    v("height", self.height);
    v("work", self.work, WorkCodec{});
  }

  friend bool operator==(const BlockHeaderInfo&, const BlockHeaderInfo&) = default;
};

// One deposit into the sidechain made by an L1 transaction.
struct Deposit {
  std::uint64_t tx_index = 0;  // the deposit's sequence number
  MainOutPoint outpoint;       // the L1 output holding the deposit
  Output output;               // the sidechain output it creates (content `Value`)
  // The game account credited when the destination was a game deposit address; `output` then
  // pays the all-zero address.
  std::optional<std::array<std::uint8_t, 32>> game_account;

  static constexpr std::string_view kName = "Deposit";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("tx_index", self.tx_index);
    v("outpoint", self.outpoint, MainOutPointCodec{});
    v("output", self.output);
    v("game_account", self.game_account);
  }

  friend bool operator==(const Deposit&, const Deposit&) = default;
};

// A two-way-peg event of an L1 block for this sidechain.
struct BlockEvent : std::variant<Deposit, halvern_types::WithdrawalBundleEvent> {
  using variant::variant;
  static constexpr std::string_view kName = "BlockEvent";
  static constexpr std::array<std::string_view, 2> kVariants = {"Deposit", "WithdrawalBundle"};

  const Deposit* deposit() const { return std::get_if<0>(this); }
  const halvern_types::WithdrawalBundleEvent* withdrawal_bundle() const { return std::get_if<1>(this); }

  // "Deposit(Deposit { ... })" or "WithdrawalBundle(WithdrawalBundleEvent { ... })".
  std::string debug_string() const;
};

// What one L1 block holds for this sidechain.
struct BlockInfo {
  // The sidechain block this L1 block BMM-commits to, if any.
  std::optional<halvern_types::hashes::BlockHash> bmm_commitment;
  std::vector<BlockEvent> events;  // in the enforcer's order

  static constexpr std::string_view kName = "BlockInfo";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("bmm_commitment", self.bmm_commitment);
    v("events", self.events);
  }

  // The deposits among the events, in event order, as references into this record.
  auto deposits() const {
    return events | std::views::filter([](const BlockEvent& e) { return e.deposit() != nullptr; }) |
           std::views::transform([](const BlockEvent& e) -> const Deposit& { return *e.deposit(); });
  }
  bool has_deposit() const;
  bool has_withdrawal_bundle_event() const;

  friend bool operator==(const BlockInfo&, const BlockInfo&) = default;
};

// One item of the enforcer's event stream.
struct ConnectBlock {
  BlockHeaderInfo header_info;
  BlockInfo block_info;
  friend bool operator==(const ConnectBlock&, const ConnectBlock&) = default;
};
struct DisconnectBlock {
  MainBlockHash block_hash;
  friend bool operator==(const DisconnectBlock&, const DisconnectBlock&) = default;
};
struct Event : std::variant<ConnectBlock, DisconnectBlock> {
  using variant::variant;
  // "ConnectBlock { header_info: ..., block_info: ... }" or "DisconnectBlock { block_hash: <hex> }".
  std::string debug_string() const;
};

// The compact JSON text of a header info and block info pair, as a two-element array.
std::string entry_json(const BlockHeaderInfo& header_info, const BlockInfo& block_info);

}  // namespace halvern::types::proto::mainchain
