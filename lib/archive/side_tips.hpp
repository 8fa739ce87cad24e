// The side tips: the mainchain tip the archive follows, with the total mainchain work up to it,
// and the candidate sidechain tips: blocks whose body is stored, whose parent (if any) is a
// candidate, and which a mainchain block on the followed mainchain has BMM-verified. Three
// databases: `mainchain_tip` (one record under the unit key), `sidechain_tips` (block hash to
// its info) and `ordered_sidechain_tips` (info to block hash; the greatest key is the best
// candidate). Every operation runs in the caller's transaction and never ends it.
//
// Stored forms: `MainchainTip` = work (u64 32, 32 big-endian bytes), then an option tag and the
// 124-byte header info: 41 or 165 bytes. `SidechainTipInfo` = height as 4 big-endian bytes,
// work, mainchain block hash (u64 32, the 32 bytes): 84 bytes, so that bytewise key order is
// height, then work, then hash bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "lib/archive/encoding.hpp"
#include "lib/archive/side_tips/error.hpp"
#include "lib/types/proto/mainchain/block_info.hpp"
#include "lib/util/db/database.hpp"
#include "platform/async/channel.hpp"
#include "types/block.hpp"
#include "types/hashes.hpp"
#include "types/util/mainchain_hash.hpp"

namespace halvern::archive::side_tips {

using halvern_types::hashes::BlockHash;
using types::proto::mainchain::BlockHeaderInfo;

// The field adapter of a u32 stored as 4 big-endian bytes; decoding needs all 4.
struct BigEndianU32 {
  template <platform::codec::ByteSink S>
  static void encode_storage(platform::codec::Writer<S>& w, uint32_t value) {
    w.template be<uint32_t>(value);
  }
  static void decode_storage(platform::codec::Reader& r, uint32_t& out) { out = r.be<uint32_t>(); }
  static constexpr size_t kStorageMinSize = 4;
};

struct MainchainTip {
  Work total_work;  // from the first mainchain block up to the tip; 0 without a tip
  std::optional<BlockHeaderInfo> header_info;  // the tip; absent before the first block

  static constexpr std::string_view kName = "MainchainTip";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("total_work", self.total_work, types::proto::mainchain::WorkCodec{});
    v("header_info", self.header_info);
  }
  friend bool operator==(const MainchainTip&, const MainchainTip&) = default;
};

struct SidechainTipInfo {
  uint32_t height = 0;            // 0 without parent, else the parent candidate's height + 1
  Work main_total_work;           // total mainchain work at `main_block_hash`
  MainBlockHash main_block_hash;  // the mainchain block whose commitment made it a candidate

  static constexpr std::string_view kName = "SidechainTipInfo";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("height", self.height, BigEndianU32{});
    v("main_total_work", self.main_total_work, types::proto::mainchain::WorkCodec{});
    v("main_block_hash", self.main_block_hash, halvern_types::util::MainchainHash{});
  }
  friend bool operator==(const SidechainTipInfo&, const SidechainTipInfo&) = default;
};

// What the side tips take from a sidechain header.
struct SidechainHeaderData {
  std::optional<BlockHash> prev_side_hash;
  MainBlockHash prev_main_hash;

  static SidechainHeaderData from(const halvern_types::block::Header& header) {
    return {header.prev_side_hash, header.prev_main_hash};
  }
};

class SideTips {
 public:
  // Creates (or opens) the three databases and writes the initial `mainchain_tip` record (zero
  // work, no header info) when none exists. Throws error::Create.
  static SideTips create(platform::lmdb::WriteTxn& txn);

  // The `mainchain_tip` record. Throws util::db::Error (also when it is missing).
  MainchainTip get_mainchain_tip(const platform::lmdb::Txn& txn) const;

  // The change stream of the `mainchain_tip` record: yields at its first poll, then once per
  // batch of committed transactions that wrote it. Ends when every handle is gone.
  platform::async::WatchReceiver watch_mainchain_tip() const { return watch_->sender.subscribe(); }

  // Moves the followed mainchain tip forward to `tip`, whose parent must be the current tip
  // (or the all-zero hash when there is none; its height then is free, else it must be one
  // above). With a sidechain block (`BMM-verified in `tip`), connects it as a candidate tip
  // first. Throws error::ConnectMainchainTip; the record is then not rewritten.
  void connect_mainchain_tip(
      platform::lmdb::WriteTxn& txn, const BlockHeaderInfo& tip,
      const std::optional<std::pair<BlockHash, SidechainHeaderData>>& sidechain_block) const;

  // Moves the followed mainchain tip back to `parent` (absent when the tip has no parent).
  // `bmm_commitment` is the disconnected block's commitment: when it names a candidate recorded
  // at the disconnected block, the candidate leaves the ordered index (it stays in
  // `sidechain_tips`). A commitment to a block that is not a candidate, or whose ordered entry
  // is already gone, leaves nothing to undo. Throws error::DisconnectMainchainTip.
  void disconnect_mainchain_tip(platform::lmdb::WriteTxn& txn,
                                const std::optional<BlockHeaderInfo>& parent,
                                const std::optional<BlockHash>& bmm_commitment) const;

  // Records `block` as a candidate at `main_block` with `main_total_work`; its parent (if any)
  // must be a candidate. A block already in `sidechain_tips` is left as it is. Throws
  // error::ConnectSidechainTip.
  void connect_sidechain_tip(platform::lmdb::WriteTxn& txn, const MainBlockHash& main_block,
                             const Work& main_total_work, const BlockHash& block,
                             const SidechainHeaderData& header_data) const;

  // Removes `block` from both candidate databases; nothing for a block that is not one. Throws
  // error::DisconnectSidechainTip.
  void disconnect_sidechain_tip(platform::lmdb::WriteTxn& txn, const BlockHash& block) const;

  // The candidate with the greatest key (height, then work, then hash bytes), or none. Throws
  // util::db::Error.
  std::optional<std::pair<BlockHash, SidechainTipInfo>> best_side_tip(
      const platform::lmdb::Txn& txn) const;

  // The `sidechain_tips` entry of `block` (present for every candidate, also one that left the
  // ordered index), or none. Throws util::db::Error.
  std::optional<SidechainTipInfo> try_get_sidechain_tip(const platform::lmdb::Txn& txn,
                                                        const BlockHash& block) const;

 private:
  using MainchainTipDb = util::db::Database<util::db::UnitKey, MainchainTip>;
  using SidechainTipsDb = util::db::Database<BlockHash, SidechainTipInfo>;
  using OrderedSidechainTipsDb = util::db::Database<SidechainTipInfo, BlockHash>;

  // Keeps the `mainchain_tip` watcher registered while any handle lives; the registration is
  // dropped before the sender it notifies (members end in reverse order).
  struct Watcher {
    platform::async::WatchSender sender;
    platform::lmdb::Watch registration;
  };

  SideTips(MainchainTipDb mainchain_tip, SidechainTipsDb sidechain_tips,
           OrderedSidechainTipsDb ordered, std::shared_ptr<Watcher> watch)
      : mainchain_tip_(std::move(mainchain_tip)),
        sidechain_tips_(std::move(sidechain_tips)),
        ordered_sidechain_tips_(std::move(ordered)),
        watch_(std::move(watch)) {}

  template <class E>
  void connect_sidechain_tip_as(platform::lmdb::WriteTxn& txn, const MainBlockHash& main_block,
                                const Work& main_total_work, const BlockHash& block,
                                const SidechainHeaderData& header_data) const;

  MainchainTipDb mainchain_tip_;
  SidechainTipsDb sidechain_tips_;
  OrderedSidechainTipsDb ordered_sidechain_tips_;
  std::shared_ptr<Watcher> watch_;
};

}  // namespace halvern::archive::side_tips
