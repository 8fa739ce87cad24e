// Enforcer block events and the side-tip sync: the only code that moves the side tips' L1 tip.

#include <array>

#include "lib/node/mainchain_task/task.hpp"
#include "lib/util/db/txn.hpp"
#include "platform/error/nest.hpp"
#include "platform/log/log.hpp"

namespace halvern::node::mainchain_task {

namespace asio = boost::asio;
using archive::side_tips::SidechainHeaderData;
using error::mainchain_task::EventQueueClosed;
using error::mainchain_task::HandleBlockEvent;
using error::mainchain_task::SyncSideTipsToTip;
using halvern_types::hashes::BlockHash;

namespace {

constexpr const char* kBlockEventsTarget = "halvern::node::mainchain_task";
constexpr std::size_t kSyncBatch = 32;

// Throws `outer` nested over the closed event queue.
template <class E>
[[noreturn]] void throw_closed(E outer) {
  platform::throw_nested_over(std::move(outer), EventQueueClosed());
}

// Whether `main_block` is the side tips' L1 tip or one of its ancestors.
bool on_followed_mainchain(const platform::lmdb::Txn& txn, const archive::Archive& archive,
                           const MainBlockHash& main_block) {
  const std::optional<proto::BlockHeaderInfo> followed = archive.side_tips().get_mainchain_tip(txn).header_info;
  return followed && archive.is_main_descendant(txn, main_block, followed->block_hash);
}

// The disconnect of the side tips' L1 tip `tip`: back to its parent, retracting its candidate.
void disconnect_tip(platform::lmdb::WriteTxn& txn, const archive::Archive& archive,
                    const proto::BlockHeaderInfo& tip, std::optional<proto::BlockHeaderInfo>& parent) {
  parent = archive.main_parent_header_info(txn, tip);
  proto::BlockInfo block_info = archive.get_main_block_info(txn, tip.block_hash);
  archive.side_tips().disconnect_mainchain_tip(txn, parent, block_info.bmm_commitment);
}

// What `handle_block_event` does inside its transaction; returns after the commit.
void apply_block_event(const platform::lmdb::Env& env, const archive::Archive& archive, const proto::Event& event) {
  const auto* connect = std::get_if<proto::ConnectBlock>(&event);
  constexpr auto archive_failed = [] { return HandleBlockEvent::archive(); };
  std::optional<game::MainGameData> game_data;
  if (connect) {
    game_data = platform::converted<platform::Error>(
        [&] { return archive::Archive::fetch_main_game_data(connect->header_info); }, archive_failed);
  }
  platform::lmdb::WriteTxn txn = util::db::begin_write(env, [] { return HandleBlockEvent::db_env(); });
  platform::converted<platform::Error>([&] {
    if (connect) {
      const proto::BlockHeaderInfo& h = connect->header_info;
      platform::log::trace(kBlockEventsTarget, "Handling connect block event", {{"block_hash", h.block_hash.to_string()}});
      archive.put_main_header_info(txn, h);
      archive.put_main_block_info(txn, h.block_hash, connect->block_info);
      if (game_data) archive.put_main_game_data(txn, h.block_hash, *game_data);
      connect_with_candidate(txn, archive, h, connect->block_info);
    } else {
      const MainBlockHash& hash = std::get<proto::DisconnectBlock>(event).block_hash;
      platform::log::trace(kBlockEventsTarget, "Handling disconnect block event", {{"block_hash", hash.to_string()}});
      proto::BlockHeaderInfo header_info = archive.get_main_header_info(txn, hash);
      proto::BlockInfo block_info = archive.get_main_block_info(txn, hash);
      std::optional<proto::BlockHeaderInfo> parent = archive.main_parent_header_info(txn, header_info);
      archive.side_tips().disconnect_mainchain_tip(txn, parent, block_info.bmm_commitment);
    }
  }, archive_failed);
  util::db::commit(txn, [] { return HandleBlockEvent::db_write(); });
}

}  // namespace

std::optional<std::pair<BlockHash, SidechainHeaderData>> bmm_candidate(const platform::lmdb::Txn& txn,
                                                                       const archive::Archive& archive,
                                                                       const proto::BlockHeaderInfo& header_info,
                                                                       const proto::BlockInfo& block_info) {
  if (!block_info.bmm_commitment) return std::nullopt;
  const BlockHash& side = *block_info.bmm_commitment;
  if (!archive.contains_body(txn, side)) return std::nullopt;
  halvern_types::block::Header header = archive.get_header(txn, side);
  if (header.prev_side_hash && !archive.side_tips().try_get_sidechain_tip(txn, *header.prev_side_hash)) {
    return std::nullopt;
  }
  if (archive.get_bmm_result(txn, side, header_info.block_hash) == halvern_types::BmmResult::Failed) {
    return std::nullopt;
  }
  return std::pair(side, SidechainHeaderData::from(header));
}

void connect_with_candidate(platform::lmdb::WriteTxn& txn, const archive::Archive& archive,
                            const proto::BlockHeaderInfo& header_info, const proto::BlockInfo& block_info) {
  auto candidate = bmm_candidate(txn, archive, header_info, block_info);
  if (candidate) {
    // A candidate keeps the L1 block that first made it one. Disconnecting that block took the
    // candidate out of the ordered index but kept its entry, and connecting leaves an existing
    // entry alone. So when that block is off the followed mainchain (it is this very block,
    // connected again, or it lies on an abandoned branch while this block commits the candidate
    // anew), record the candidate afresh at this block: it is among the best candidates again.
    auto recorded = archive.side_tips().try_get_sidechain_tip(txn, candidate->first);
    if (recorded && !on_followed_mainchain(txn, archive, recorded->main_block_hash)) {
      archive.side_tips().disconnect_sidechain_tip(txn, candidate->first);
    }
  }
  archive.side_tips().connect_mainchain_tip(txn, header_info, candidate);
}

asio::awaitable<void> handle_block_event(platform::async::Handle rt, platform::lmdb::Env env, archive::Archive archive,
                                         platform::async::Sender<Event> events, proto::Event event) {
  auto job = [env, archive, event] { apply_block_event(env, archive, event); };
  auto op = rt.run_blocking(std::move(job));
  co_await std::move(op);
  if (!events.send(Event(std::move(event))).sent()) throw_closed(HandleBlockEvent::send_event());
}

void sync_side_tips_to_tip(platform::lmdb::WriteTxn txn, const archive::Archive& archive, SyncProgress& progress,
                           const MainBlockHash& target, const platform::async::Sender<Event>& events) {
  std::vector<proto::Event> queued;
  try {
    std::optional<proto::BlockHeaderInfo> current = archive.side_tips().get_mainchain_tip(txn).header_info;
    MainBlockHash common;
    if (current && !current->block_hash.is_zero() && !target.is_zero()) {
      common = archive.last_common_main_ancestor(txn, target, current->block_hash);
    }
    while (current && current->block_hash != common) {
      std::optional<proto::BlockHeaderInfo> parent;
      disconnect_tip(txn, archive, *current, parent);
      queued.emplace_back(proto::DisconnectBlock{current->block_hash});
      current = std::move(parent);
    }
    if (auto target_info = archive.try_get_main_header_info(txn, target)) {
      const std::uint32_t count = current ? target_info->height - current->height : target_info->height + 1;
      progress.start_state(target_info->height, count);
    }
    std::array<proto::BlockHeaderInfo, kSyncBatch> batch;
    while ((current ? current->block_hash : MainBlockHash()) != target) {
      auto walk = archive.mainchain_ancestors_rev(txn, target, current ? current->height + 1 : 0);
      std::size_t n = 0;
      while (n < kSyncBatch) {
        std::optional<proto::BlockHeaderInfo> next = walk.next();
        if (!next) break;
        batch[n++] = std::move(*next);
      }
      // The walk ends with the target itself; one that ends early has no path to it.
      if (n == 0) throw archive::error::Error::no_main_header_info(target);
      for (std::size_t i = 0; i < n; ++i) {
        proto::BlockInfo block_info = archive.get_main_block_info(txn, batch[i].block_hash);
        connect_with_candidate(txn, archive, batch[i], block_info);
        queued.emplace_back(proto::ConnectBlock{batch[i], std::move(block_info)});
      }
      progress.wrote_headers(static_cast<std::uint32_t>(n));
      current = batch[n - 1];
    }
  } catch (...) {
    platform::rethrow_converted<platform::Error>(SyncSideTipsToTip::archive);
  }
  util::db::commit(txn, [] { return SyncSideTipsToTip::rw_txn_commit(); });
  for (proto::Event& event : queued) {
    if (!events.send(Event(std::move(event))).sent()) throw_closed(SyncSideTipsToTip::send_event());
  }
}

}  // namespace halvern::node::mainchain_task
