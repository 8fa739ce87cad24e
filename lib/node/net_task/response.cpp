/*
 * Matches a peer's answer to the request it was sent for and turns good headers and block bodies
 * into archive writes and new-tip announcements. handle_response picks the path from the pair of
 * request and response types; a pair that fits none ends in drop_peer, which removes the peer
 * without throwing. Headers are checked in full before a write transaction is opened, while a body
 * is checked and stored inside one. Once a body is committed, handle_block uses the shared waiting
 * map to move tips from the block that arrived to the next one they lack, announcing the part of
 * each branch that has become usable.
 */
#include "lib/node/net_task/response.hpp"

#include <fmt/format.h>

#include "lib/node/net_task/steps.hpp"
#include "lib/state/block.hpp"
#include "platform/log/log.hpp"
#include "platform/record/canonical.hpp"
#include "platform/record/debug.hpp"

namespace halvern::node::net_task {

using platform::record::debug_string;

namespace {

namespace peer = net::peer;
using halvern_types::hashes::BlockHash;
using steps::K;
using steps::kTarget;


// Logs `message` with the peer and the request (and `extra`), then drops the peer.
void drop_peer(PeerActions& peers, const SocketAddr& addr, std::string_view message, const peer::Request& request,
               std::vector<platform::log::Field> extra = {}) {
  std::vector<platform::log::Field> fields{{"addr", addr.to_string()}, {"req", debug_string(request)}};
  for (auto& field : extra) fields.push_back(std::move(field));
  platform::log::warn(kTarget, message, std::move(fields));
  // Callers return right after this, before any commit, so a refused answer leaves nothing in the
  // archive.
  peers.remove_active_peer(addr);
}

// Throws when the queue does not take the item, which ends the handling of the whole response; a
// body committed before that stays stored.
void send_new_tip(const NewTipSender& new_tips, const Tip& tip, const SocketAddr& addr) {
  if (!new_tips.send(NewTipItem{tip, addr, std::nullopt}).sent()) throw steps::Error(K::SendNewTipReady);
}

// The current tip with its best verification; none without a tip.
std::optional<Tip> current_tip(const ChainStores& stores) {
  // Hash and verification are read in one transaction, so both belong to the same snapshot.
  auto txn = steps::begin_read(stores.env);
  const auto tip = steps::state([&] { return stores.state.try_get_tip(txn); });
  if (!tip) return std::nullopt;
  const auto main = steps::archive([&] { return stores.archive.get_best_main_verification(txn, *tip); });
  return Tip{*tip, main};
}

// Dereferences request.height and request.peer_state_id unchecked: handle_response calls this only
// when both are set.
void handle_headers(const ChainStores& stores, PeerActions& peers, const SocketAddr& addr,
                    const std::vector<halvern_types::block::Header>& headers, const peer::GetHeadersRequest& request,
                    const peer::Request& req) {
  // front() and back() below need at least one header.
  if (headers.empty()) return drop_peer(peers, addr, "Invalid response from peer; missing end header", req);
  if (headers.back().hash() != request.end)
    return drop_peer(peers, addr, "Invalid response from peer; unexpected end header", req,
                     {{"end_header", peer::fmt_headers({headers.back()})}});
  // No parent means the batch begins at the chain's first block, which is accepted whatever
  // request.start holds; any other batch must hang on one of the requested start hashes.
  const std::optional<BlockHash> start = headers.front().prev_side_hash;
  if (start && !request.start.contains(*start))
    return drop_peer(peers, addr, "Invalid response from peer; invalid start hash", req,
                     {{"start_hash", start->to_string()}});
  const auto count = static_cast<uint32_t>(headers.size());
  {
    auto txn = steps::begin_read(stores.env);
    // Heights count from 0: three headers after a start at height 0 must end at 0 + 3 = 3, and two
    // headers from the first block on at 2 - 1 = 1.
    const uint32_t expected =
        start ? steps::archive([&] { return stores.archive.get_height(txn, *start); }) + count : count - 1;
    if (expected != *request.height)
      return drop_peer(peers, addr, "Invalid response from peer; invalid end height", req,
                       {{"start_hash", start ? fmt::format("Some({})", start->to_string()) : std::string("None")}});
  }
  {
    auto txn = steps::begin_read(stores.env);
    // Seeded with start, so the first header passes the link check and each later one must name
    // the hash of the header before it.
    std::optional<BlockHash> parent = start;
    for (const auto& header : headers) {
      if (header.prev_side_hash != parent)
        return drop_peer(peers, addr, "Invalid response from peer; non-sequential headers", req,
                         {{"headers", peer::fmt_headers(headers)}});
      const BlockHash hash = header.hash();
      if (steps::archive([&] { return stores.archive.invalidated_block(txn, hash); }))
        return drop_peer(peers, addr, "Invalid response from peer; invalidated block header", req,
                         {{"headers", peer::fmt_headers(headers)}});
      parent = hash;
    }
  }
  {
    auto txn = steps::begin_write(stores.env);
    // Stored headers are skipped, so a batch may overlap what is known. The parent lookup sees
    // headers put earlier in this transaction; in a linked batch it can therefore fail only on the
    // first header, and then nothing is put.
    steps::archive([&] {
      for (const auto& header : headers) {
        if (stores.archive.try_get_header(txn, header.hash())) continue;
        if (header.prev_side_hash && !stores.archive.try_get_header(txn, *header.prev_side_hash)) break;
        stores.archive.put_header(txn, header);
      }
    });
    steps::commit(txn);
  }
  // Sent after the commit, so whoever handles the message can already read the headers.
  peers.push_internal_message(peer::internal_message::Headers{*request.peer_state_id}, addr);
}

// Whether a body fits the limits of its block's height; checked before it is stored.
bool within_limits(const halvern_types::block::body::Body& body, uint32_t height) {
  if (body.authorizations.size() > state::block::sigops_limit(height)) return false;
  try {
    return platform::record::canonical_size(body) <= state::block::body_size_limit(height);
  } catch (const platform::codec::EncodeError&) {
    // A body that cannot be encoded has no size to compare and counts as over the limit.
    return false;
  }
}

// Works in a series of short transactions and holds none while an item goes to the new-tip queue.
// Needs request.descendant_tip and request.peer_state_id set, which handle_response checks.
void handle_block(const ChainStores& stores, PeerActions& peers, TipsWaitingForBodies& waiting,
                  const NewTipSender& new_tips, const SocketAddr& addr, const peer::ResponseMessage& response,
                  const halvern_types::block::Block& block, const peer::GetBlockRequest& request,
                  const peer::Request& req) {
  const BlockHash& b = request.block_hash;
  const Tip& d = *request.descendant_tip;
  if (block.header.hash() != b)
    return drop_peer(peers, addr, "Invalid response from peer; unexpected block hash", req,
                     {{"resp", debug_string(response)}});

  // Store the body, unless it is too large for its height or differs from the stored one.
  {
    auto txn = steps::begin_write(stores.env);
    const uint32_t height = steps::archive([&] { return stores.archive.get_height(txn, b); });
    if (!within_limits(block.body, height))
      return drop_peer(peers, addr, "Invalid response from peer; block body exceeds the limits", req);
    bool conflicting = false;
    try {
      stores.archive.put_body(txn, b, block.body);
    } catch (const archive::Error& e) {
      // Only a conflicting body is held against the peer; any other archive error is passed on as
      // K::Archive.
      if (e.kind() != archive::Error::Kind::ConflictingBody) steps::rethrow_as(K::Archive);
      conflicting = true;
    }
    if (conflicting)
      return drop_peer(peers, addr, "Invalid response from peer; conflicting block body", req);
    steps::commit(txn);
  }

  {
    auto txn = steps::begin_read(stores.env);
    // The search covers b's ancestry from just above the request's ancestor, not the way up to d,
    // so BodiesAvailable can be sent while d still lacks bodies above b.
    const uint32_t first_height =
        request.ancestor ? steps::archive([&] { return stores.archive.get_height(txn, *request.ancestor); }) + 1 : 0;
    auto missing = steps::archive([&] { return stores.archive.iter_missing_bodies(txn, b, first_height).next(); });
    if (!missing) {
      peers.push_internal_message(peer::internal_message::BodiesAvailable{*request.peer_state_id}, addr);
    } else {
      add_waiting(waiting, *missing, d, {addr});
    }
  }

  // One reading serves b and every waiting tip below, so all are compared with the same current
  // tip.
  const std::optional<Tip> current = current_tip(stores);

  // The mainchain block that verifies B within D's mainchain ancestry. Without one, B cannot be
  // announced on its own; its body stays and the waiting tips are still looked at.
  std::optional<types::proto::mainchain::MainBlockHash> b_main;
  {
    auto txn = steps::begin_read(stores.env);
    steps::archive([&] {
      for (const auto& [main, result] : stores.archive.get_bmm_results(txn, b)) {
        if (result != halvern_types::BmmResult::Verified) continue;
        if (!stores.archive.is_main_descendant(txn, main, d.main_block_hash)) continue;
        b_main = main;
        break;
      }
    });
  }
  const std::optional<BlockHash> current_hash = current ? std::optional(current->block_hash) : std::nullopt;
  // Comparing optionals covers the empty chain too: without a tip, a first block has nullopt on
  // both sides and is announced.
  if (b_main && block.header.prev_side_hash == current_hash) {
    const Tip tip{b, *b_main};
    platform::log::trace(kTarget, "sending new tip ready, originating from peer",
                         {{"block_tip", debug_string(tip)}, {"addr", addr.to_string()}});
    send_new_tip(new_tips, tip, addr);
  }

  // take removes the entry from the map, so the loop can call add_waiting, which writes to the
  // map, while walking the tips it took out.
  std::optional<TipSources> entry = waiting.take(b);
  if (!entry) return;
  for (const auto& [t, sources] : *entry) {
    std::optional<Tip> candidate;
    {
      auto txn = steps::begin_read(stores.env);
      steps::archive([&] {
        // Only bodies above the fork from the current chain matter: a common ancestor at height 4
        // starts the search at 5. Without a tip or a common ancestor it starts at 0.
        uint32_t first_height = 0;
        if (current) {
          if (auto common = stores.archive.last_common_ancestor(txn, current->block_hash, t.block_hash))
            first_height = stores.archive.get_height(txn, *common) + 1;
        }
        if (auto missing = stores.archive.iter_missing_bodies(txn, t.block_hash, first_height).next()) {
          // t keeps waiting, now under the next gap, while the filled part below that gap is
          // offered at once. With g0 stored and g1 missing, a waiting g3 moves to g1 and g0
          // becomes the candidate.
          add_waiting(waiting, *missing, t, sources);
          const auto header = stores.archive.get_header(txn, *missing);
          // Leaves only the lambda: a missing first block has no parent to offer, so candidate
          // stays empty and the loop goes on to the next tip.
          if (!header.prev_side_hash) return;
          const auto main = stores.archive.get_best_main_verification(txn, *header.prev_side_hash);
          candidate = Tip{*header.prev_side_hash, main};
        } else {
          candidate = t;
        }
        if (current) {
          const auto better = stores.archive.better_tip(txn, *current, *candidate);
          if (!better || !(*better == *candidate)) candidate.reset();
        }
      });
    }
    if (!candidate) continue;
    platform::log::debug(kTarget, "sending new tip ready to sources", {{"new_tip", debug_string(*candidate)}});
    for (const auto& source : sources) {
      platform::log::trace(kTarget, "sending new tip ready",
                           {{"addr", source.to_string()}, {"new_tip", debug_string(*candidate)}});
      send_new_tip(new_tips, *candidate, source);
    }
  }
}

}  // namespace

// Merges sources into the tip's entry if there is one. When the block already has
// kMaxTipsPerWaitingBlock tips, a new tip is silently left out, but a known one can still gain
// sources.
void add_waiting(TipsWaitingForBodies& waiting, const BlockHash& block, const Tip& tip,
                 const std::set<SocketAddr>& sources) {
  TipSources& tips = waiting[block];
  auto it = tips.find(tip);
  if (it == tips.end()) {
    if (tips.size() >= kMaxTipsPerWaitingBlock) return;
    it = tips.emplace(tip, std::set<SocketAddr>{}).first;
  }
  // Sources past the limit are left out and get no announcement through this entry.
  for (const auto& source : sources) {
    if (it->second.size() >= kMaxSourcesPerTip) break;
    it->second.insert(source);
  }
}

// Each branch returns when the answer fits, so reaching the last line means a mismatch. A "don't
// have it" answer is accepted only when it names the hash that was asked for, and it changes
// nothing.
void handle_response(const ChainStores& stores, PeerActions& peers, TipsWaitingForBodies& waiting,
                     const NewTipSender& new_tips, const SocketAddr& addr, const peer::ResponseMessage& response,
                     const peer::Request& request) {
  platform::log::debug(kTarget, "starting response handler",
                       {{"req", debug_string(request)}, {"resp", debug_string(response)}});
  if (const auto* get_block = std::get_if<peer::GetBlockRequest>(&request);
      get_block && get_block->descendant_tip && get_block->peer_state_id) {
    if (const auto* block = std::get_if<halvern_types::block::Block>(&response))
      return handle_block(stores, peers, waiting, new_tips, addr, response, *block, *get_block, request);
    if (const auto* no_block = std::get_if<peer::NoBlock>(&response);
        no_block && no_block->block_hash == get_block->block_hash)
      return;
  }
  if (const auto* get_headers = std::get_if<peer::GetHeadersRequest>(&request)) {
    if (const auto* headers = std::get_if<peer::Headers>(&response);
        headers && get_headers->height && get_headers->peer_state_id)
      return handle_headers(stores, peers, addr, headers->headers, *get_headers, request);
    if (const auto* no_header = std::get_if<peer::NoHeader>(&response);
        no_header && no_header->block_hash == get_headers->end)
      return;
  }
  if (std::holds_alternative<peer::PushTransactionRequest>(request) &&
      (std::holds_alternative<peer::TransactionAccepted>(response) ||
       std::holds_alternative<peer::TransactionRejected>(response)))
    return;
  drop_peer(peers, addr, "Invalid response from peer", request, {{"resp", debug_string(response)}});
}

}  // namespace halvern::node::net_task
