#include "lib/net/peer/peer_tip.hpp"

#include <utility>
#include <vector>

#include "lib/net/peer/error/request_queue.hpp"
#include "lib/net/peer/request_queue.hpp"
#include "lib/util/db/error.hpp"
#include "lib/util/db/txn.hpp"
#include "platform/error/error.hpp"
#include "platform/log/log.hpp"
#include "platform/record/debug.hpp"

namespace halvern::net::peer {

namespace {

using error::blocking_task::TaskError;
using MainHash = platform::bitcoin::BlockHash;
using SideHash = halvern_types::hashes::BlockHash;
using Txn = platform::lmdb::Txn;

constexpr std::string_view kPeerTipTarget = "halvern::net::peer";

// Runs `f` in a read transaction of its own, closed when `f` returns. Failing to open one is
// ReadTxn; archive failures (the side tips' storage errors among them) are Archive. Anything
// else `f` throws passes unchanged.
template <class F>
auto archive_step(const ConnectionContext& ctx, F&& f) {
  const platform::lmdb::ReadTxn txn =
      util::db::begin_read(ctx.env, [] { return TaskError::read_txn(std::current_exception()); });
  return platform::converted<archive::Error, util::db::Error>(
      [&] { return f(static_cast<const Txn&>(txn)); }, [] { return TaskError::archive(std::current_exception()); });
}

void queue(const request_queue::Sender& request_queue, Request request) {
  try {
    request_queue.send_request(std::move(request));
  } catch (const error::request_queue::SendRequest&) {
    throw TaskError::send_request();
  }
}

void send_info(const platform::async::Sender<Info>& info_tx, Info info) {
  if (!info_tx.send(std::move(info)).sent()) throw TaskError::send_info();
}

// Where a branch first builds on the mainchain strictly below the last common mainchain block of
// the two tips: the sidechain height of that block, and the total work of the mainchain block
// one above its `prev_main_hash` on the common block's line.
struct Anchor {
  uint32_t height;
  Work work;
};

// The last common mainchain block of the two tips' mainchain blocks, with its height.
struct LastCommon {
  MainHash block;
  uint32_t height;
};

LastCommon last_common_of(const archive::Archive& archive, const Txn& txn, const TipInfo& own,
                          const TipInfo& peer) {
  const MainHash block =
      archive.last_common_main_ancestor(txn, own.tip.main_block_hash, peer.tip.main_block_hash);
  return {block, archive.get_main_height(txn, block)};
}

// Walks the branch from `tip` towards its first block; the first block whose `prev_main_hash`
// is a strict ancestor of the last common mainchain block is the anchor.
std::optional<Anchor> anchor_of(const archive::Archive& archive, const Txn& txn,
                                const SideHash& tip, const LastCommon& last_common) {
  archive::AncestorHeaders walk = archive.ancestor_headers(txn, tip);
  while (auto item = walk.next()) {
    const MainHash& prev_main = item->second.prev_main_hash;
    if (prev_main == last_common.block ||
        !archive.is_main_descendant(txn, prev_main, last_common.block))
      continue;
    const uint32_t main_height = archive.get_main_height(txn, prev_main);
    const MainHash above =
        archive.get_nth_main_ancestor(txn, last_common.block, last_common.height - main_height - 1);
    return Anchor{.height = archive.get_height(txn, item->first),
                  .work = archive.get_total_work(txn, above)};
  }
  return std::nullopt;
}

// Equal heights, equal works, different tips, the peer's header stored: the peer's tip wins when
// only its branch is anchored, or anchored higher than ours, or as high on less work.
PeerTipOutcome compare_anchors(const archive::Archive& archive, const Txn& txn, const TipInfo& own,
                               const TipInfo& peer) {
  const LastCommon last_common = last_common_of(archive, txn, own, peer);
  const std::optional<Anchor> own_anchor = anchor_of(archive, txn, own.tip.block_hash, last_common);
  const std::optional<Anchor> peer_anchor =
      anchor_of(archive, txn, peer.tip.block_hash, last_common);
  if (!peer_anchor) return PeerTipOutcome::Ignore;
  if (!own_anchor) return PeerTipOutcome::FetchBodies;
  if (own_anchor->height < peer_anchor->height) return PeerTipOutcome::FetchBodies;
  if (own_anchor->height == peer_anchor->height && peer_anchor->work < own_anchor->work)
    return PeerTipOutcome::FetchBodies;
  return PeerTipOutcome::Ignore;
}

// What the rule decided, before any request is queued: the outcome, or a GetHeaders to queue.
struct Decision {
  PeerTipOutcome outcome;
  std::optional<GetHeadersRequest> request;
};

Decision decide(const archive::Archive& archive, const Txn& txn, const TipInfo& own,
                const TipInfo& peer, const PeerStateId& id) {
  const bool peer_stored = archive.try_get_header(txn, peer.tip.block_hash).has_value();
  auto fetch_or_request = [&]() -> Decision {
    if (peer_stored) return {PeerTipOutcome::FetchBodies, std::nullopt};
    std::vector<SideHash> locator = archive.get_block_locator(txn, own.tip.block_hash);
    return {PeerTipOutcome::HeadersRequested,
            GetHeadersRequest{.start = {locator.begin(), locator.end()},
                              .end = peer.tip.block_hash,
                              .height = peer.block_height,
                              .peer_state_id = id}};
  };
  const Decision ignore{PeerTipOutcome::Ignore, std::nullopt};
  auto shared_lineage = [&] {
    return archive.shared_mainchain_lineage(txn, own.tip.main_block_hash, peer.tip.main_block_hash);
  };

  if (own.block_height > peer.block_height) {
    if (own.total_work >= peer.total_work) return ignore;
    const std::optional<Anchor> anchor =
        anchor_of(archive, txn, own.tip.block_hash, last_common_of(archive, txn, own, peer));
    if (anchor && anchor->height >= peer.block_height) return ignore;
    return fetch_or_request();
  }
  if (own.block_height < peer.block_height) {
    if (own.total_work <= peer.total_work || !peer_stored) return fetch_or_request();
    const std::optional<Anchor> anchor =
        anchor_of(archive, txn, peer.tip.block_hash, last_common_of(archive, txn, own, peer));
    if (anchor && anchor->height >= own.block_height)
      return {PeerTipOutcome::FetchBodies, std::nullopt};
    return ignore;
  }
  // Equal heights: of two tips on one mainchain line, the one committed first wins.
  if (own.total_work > peer.total_work) return shared_lineage() ? fetch_or_request() : ignore;
  if (own.total_work < peer.total_work) return shared_lineage() ? ignore : fetch_or_request();
  if (peer.tip.block_hash == own.tip.block_hash) return ignore;
  if (!peer_stored) return fetch_or_request();
  return {compare_anchors(archive, txn, own, peer), std::nullopt};
}

}  // namespace

PeerTipOutcome check_peer_tip_and_request_headers(const ConnectionContext& ctx,
                                                  const request_queue::Sender& request_queue,
                                                  const std::optional<TipInfo>& own,
                                                  const TipInfo& peer, const PeerStateId& id) {
  const archive::Archive& archive = ctx.archive;
  const MainHash& peer_main = peer.tip.main_block_hash;

  // Only a tip committed on the mainchain we follow is worth pursuing.
  std::optional<MainHash> followed;
  const bool usable = archive_step(ctx, [&](const Txn& txn) {
    const std::optional<types::proto::mainchain::BlockHeaderInfo> main_tip =
        archive.side_tips().get_mainchain_tip(txn).header_info;
    if (main_tip) followed = main_tip->block_hash;
    if (!archive.try_get_main_header_info(txn, peer_main)) return false;
    return main_tip && archive.is_main_descendant(txn, peer_main, main_tip->block_hash);
  });
  if (!usable) {
    platform::log::debug(kPeerTipTarget, "peer tip put off: its mainchain block is not on the followed mainchain yet",
                         {{"peer_tip", platform::record::debug_string(peer.tip)},
                          {"followed_main_tip", followed ? followed->to_string() : std::string("None")}});
    return PeerTipOutcome::NotFollowedYet;
  }

  const Decision decision = archive_step(ctx, [&](const Txn& txn) -> Decision {
    if (own) return decide(archive, txn, *own, peer, id);
    if (archive.try_get_header(txn, peer.tip.block_hash))
      return {PeerTipOutcome::FetchBodies, std::nullopt};
    // Without a tip of our own, the peer's whole branch is wanted.
    return {PeerTipOutcome::HeadersRequested, GetHeadersRequest{.start = {},
                                                                .end = peer.tip.block_hash,
                                                                .height = peer.block_height,
                                                                .peer_state_id = id}};
  });
  if (decision.request) queue(request_queue, *decision.request);
  if (decision.outcome == PeerTipOutcome::Ignore)
    platform::log::debug(kPeerTipTarget, "peer tip not better than ours",
                         {{"peer_tip", platform::record::debug_string(peer.tip)},
                          {"peer_height", peer.block_height},
                          {"own_tip", own ? platform::record::debug_string(own->tip) : std::string("None")}});
  else if (decision.outcome == PeerTipOutcome::HeadersRequested)
    platform::log::debug(kPeerTipTarget, "requesting the headers of a peer tip",
                         {{"peer_tip", platform::record::debug_string(peer.tip)}, {"peer_height", peer.block_height}});
  return decision.outcome;
}

std::optional<TipInfo> own_tip_info(const Txn& txn, const state::State& state, const archive::Archive& archive) {
  const std::optional<SideHash> tip = state.try_get_tip(txn);
  if (!tip) return std::nullopt;
  const std::optional<uint32_t> height = state.try_get_height(txn);
  if (!height) platform::fatal("Height should be known for tip");
  const std::optional<MainHash> main_block = archive.try_get_best_main_verification(txn, *tip);
  if (!main_block) {
    platform::log::debug(kPeerTipTarget, "tip has no BMM verification; heartbeat without tip info",
                         {{"tip", tip->to_string()}});
    return std::nullopt;
  }
  return TipInfo{.block_height = *height,
                 .tip = {.block_hash = *tip, .main_block_hash = *main_block},
                 .total_work = archive.get_total_work(txn, *main_block)};
}

namespace {

// Our own tip, its chain-state failures as State and its archive failures as Archive.
std::optional<TipInfo> read_own_tip(const ConnectionContext& ctx) {
  return archive_step(ctx, [&](const Txn& txn) -> std::optional<TipInfo> {
    try {
      return own_tip_info(txn, ctx.state, ctx.archive);
    } catch (const state::error::Error&) {
      throw TaskError::state(std::current_exception());
    }
  });
}

// The mainchain checks of a peer's tip: whether its mainchain block is known (none: the ancestry
// is to be fetched first); a false claim of work or commitment is a ban.
bool check_mainchain_claims(const ConnectionContext& ctx, const TipInfo& peer) {
  const archive::Archive& archive = ctx.archive;
  const MainHash& main_block = peer.tip.main_block_hash;
  return archive_step(ctx, [&](const Txn& txn) {
    if (!archive.try_get_main_header_info(txn, main_block)) return false;
    if (archive.get_total_work(txn, main_block) != peer.total_work)
      throw TaskError::peer_ban(BanReason::incorrect_total_work(peer.tip, peer.total_work));
    const std::optional<SideHash>& commitment =
        archive.get_main_block_info(txn, main_block).bmm_commitment;
    if (commitment != peer.tip.block_hash)
      throw TaskError::peer_ban(BanReason::bmm_verification_failed(peer.tip));
    return true;
  });
}

void run(const ConnectionContext& ctx, const platform::async::Sender<Info>& info_tx, PeerStateTable& table,
         const request_queue::Sender& request_queue, const PeerState& state) {
  if (!state.tip_info) return;
  const TipInfo& peer = *state.tip_info;
  const PeerStateId id(state);
  const archive::Archive& archive = ctx.archive;

  const std::optional<TipInfo> own = read_own_tip(ctx);

  if (!check_mainchain_claims(ctx, peer)) {
    table.asked(id);  // before the net task can name it back
    send_info(info_tx, info::NeedMainchainAncestors{.main_hash = peer.tip.main_block_hash,
                                                    .peer_state_id = id});
    return;
  }

  const PeerTipOutcome outcome = check_peer_tip_and_request_headers(ctx, request_queue, own, peer, id);
  // Nothing else would have this state judged again while the peer stays on it.
  if (outcome == PeerTipOutcome::NotFollowedYet) table.mark_stale(id, StaleVerdict::PutOff);
  if (outcome != PeerTipOutcome::FetchBodies) return;

  const bool verified = archive_step(ctx, [&](const Txn& txn) {
    return archive.try_get_bmm_result(txn, peer.tip.block_hash, peer.tip.main_block_hash) ==
           halvern_types::BmmResult::Verified;
  });
  if (!verified) throw TaskError::peer_ban(BanReason::bmm_verification_failed(peer.tip));

  // Bodies are searched from the last block both branches share.
  std::optional<SideHash> ancestor;
  const uint32_t start_height = archive_step(ctx, [&](const Txn& txn) -> uint32_t {
    if (!own) return 0;
    ancestor = archive.last_common_ancestor(txn, own->tip.block_hash, peer.tip.block_hash);
    return ancestor ? archive.get_height(txn, *ancestor) : 0;
  });

  const std::vector<std::pair<SideHash, uint32_t>> missing = archive_step(ctx, [&](const Txn& txn) {
    std::vector<std::pair<SideHash, uint32_t>> out;
    archive::MissingBodies walk =
        archive.iter_missing_bodies(txn, peer.tip.block_hash, start_height);
    while (out.size() < kMaxBlockRequestsPerRun) {
      std::optional<SideHash> hash = walk.next();
      if (!hash) break;
      out.emplace_back(*hash, archive.get_height(txn, *hash));
    }
    return out;
  });

  if (missing.empty()) {
    platform::log::debug(kPeerTipTarget, "every block of a peer tip is stored; announcing it",
                         {{"peer_tip", platform::record::debug_string(peer.tip)}});
    send_info(info_tx, info::NewTipReady{.tip = peer.tip});
    return;
  }
  platform::log::debug(kPeerTipTarget, "requesting the missing bodies of a peer tip",
                       {{"peer_tip", platform::record::debug_string(peer.tip)}, {"count", missing.size()}});
  for (const auto& [hash, height] : missing) {
    queue(request_queue, GetBlockRequest{.block_hash = hash,
                                         .descendant_tip = peer.tip,
                                         .ancestor = ancestor,
                                         .peer_state_id = id,
                                         .height = height});
  }
}

}  // namespace

std::optional<TaskError> handle_peer_state(const ConnectionContext& ctx,
                                           const platform::async::Sender<Info>& info_tx, PeerStateTable& table,
                                           const request_queue::Sender& request_queue,
                                           const PeerState& state) {
  try {
    run(ctx, info_tx, table, request_queue, state);
    return std::nullopt;
  } catch (const TaskError& e) {
    return e;
  }
}

}  // namespace halvern::net::peer
