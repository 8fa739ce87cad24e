// Judging a peer's heartbeat state: whether its tip is worth pursuing, and what to fetch for it.
// A run asks the net task for missing mainchain ancestry, requests headers or missing bodies
// from the peer, announces a tip whose blocks are all stored, or bans a peer whose claims about
// mainchain work or BMM do not hold. Runs are synchronous (on the blocking pool), only read the
// databases, each step in a short read transaction of its own, and keep nothing between runs.
#pragma once

#include <optional>

#include "lib/net/peer/connection_context.hpp"
#include "lib/net/peer/error/blocking_task.hpp"
#include "lib/net/peer/info.hpp"
#include "lib/net/peer/peer_state.hpp"
#include "lib/net/peer/peer_state_table.hpp"
#include "platform/async/channel.hpp"

namespace halvern::net::peer {

namespace request_queue {
class Sender;
}

// At most this many GetBlock requests leave one run; a later run asks for the rest.
inline constexpr std::size_t kMaxBlockRequestsPerRun = 100;

// What the rule about a peer's tip decided.
enum class PeerTipOutcome {
  HeadersRequested,  // a GetHeaders request for the peer's tip was queued
  FetchBodies,       // the tip is to be pursued and its header is stored
  Ignore,            // not better than ours
  // Its mainchain block is not (yet) the followed mainchain tip or one of its ancestors, as
  // while our mainchain task is still taking the blocks the peer's enforcer already has.
  NotFollowedYet,
};

// Our own tip as a heartbeat shows it, read in `txn`: none without a tip, and none while the tip
// has no verifying mainchain block (after an invalidation, for instance), so that the peer's tip
// is judged as by a node without a tip and our heartbeats go out without tip information instead
// of failing each second. Throws the chain state's and the archive's own errors; a tip without a
// height is a broken invariant (platform::Fatal).
std::optional<TipInfo> own_tip_info(const platform::lmdb::Txn& txn, const state::State& state,
                                    const archive::Archive& archive);

// Judges `state` and acts on it (see above), reporting to the net task on `info_tx`; a state it
// asks the net task about is first marked asked in the connection's `table`, so that it stays
// until the net task names it back, and a state whose tip is NotFollowedYet is marked put off
// there, so that its next heartbeat has it judged again. Nothing when it succeeded; else PeerBan
// (IncorrectTotalWork, BmmVerificationFailed), ReadTxn, State, Archive, SendInfo or SendRequest.
std::optional<error::blocking_task::TaskError> handle_peer_state(
    const ConnectionContext& ctx, const platform::async::Sender<Info>& info_tx, PeerStateTable& table,
    const request_queue::Sender& request_queue, const PeerState& state);

// Whether the peer's tip `peer` is worth pursuing against our own tip `own` (absent without one);
// queues GetHeaders (tagged with `id`) when its headers are wanted. Throws TaskError: ReadTxn,
// Archive, SendRequest.
PeerTipOutcome check_peer_tip_and_request_headers(const ConnectionContext& ctx,
                                                  const request_queue::Sender& request_queue,
                                                  const std::optional<TipInfo>& own,
                                                  const TipInfo& peer, const PeerStateId& id);

}  // namespace halvern::net::peer
