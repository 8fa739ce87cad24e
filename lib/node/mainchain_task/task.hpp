// The mainchain task: follows the enforcer's chain, keeps the archive's L1 records and the side
// tips' L1 tip in step with it, and fetches the ancestry of L1 blocks on request.
//
// `run` never ends: each run subscribes to the enforcer's events, fetches the tip's missing
// ancestry, moves the side tips to the tip, then serves block events and requests one at a
// time until the event stream ends or anything fails; it then logs, pauses and starts again.
// Nothing the enforcer sends ends the task. Write transactions run on the blocking pool.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "lib/archive/archive.hpp"
#include "lib/node/mainchain_task/messages.hpp"
#include "lib/types/proto/mainchain/client.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/time.hpp"
#include "platform/lmdb/lmdb.hpp"

namespace halvern::node::mainchain_task {

namespace proto = types::proto::mainchain;
using platform::async::Duration;

// Waits and pauses of the task; tests shorten them.
struct Timing {
  std::shared_ptr<platform::async::Clock> clock = platform::async::steady_clock();
  Duration restart_pause = std::chrono::seconds(5);          // between two runs
  Duration progress_log_interval = std::chrono::seconds(5);  // DEBUG line of a long fetch
  // Longest wait for one enforcer answer (the chain tip, a page of ancestors, a subscription).
  Duration enforcer_call_timeout = std::chrono::seconds(120);
  // Longest wait for the next event before the enforcer is asked for its tip: a half-open
  // connection delivers no event and no error, and only a call that goes unanswered shows it.
  Duration event_wait_timeout = std::chrono::seconds(300);
};

// A queued request with the one-shot sender of its answer, if the asker waits for one.
using QueuedRequest = std::pair<Request, std::optional<platform::async::OneshotSender<Response>>>;

// What one ancestry fetch borrows.
struct AncestryContext {
  platform::async::Handle rt;
  platform::lmdb::Env env;
  archive::Archive archive;
  proto::ValidatorClient validator;
  SyncProgress progress;
  Timing timing;
};

// The BMM candidate of an L1 block: the sidechain block it commits to, if that block's body is
// stored, its parent (if any) is a candidate tip and its BMM result at the L1 block is not
// Failed. Throws the archive's or side tips' error of a failed lookup.
std::optional<std::pair<halvern_types::hashes::BlockHash, archive::side_tips::SidechainHeaderData>> bmm_candidate(
    const platform::lmdb::Txn& txn, const archive::Archive& archive, const proto::BlockHeaderInfo& header_info,
    const proto::BlockInfo& block_info);

// Moves the side tips' L1 tip to `header_info` with its candidate. A candidate recorded at an L1
// block that is off the followed mainchain (this very block, disconnected and connected again, or
// a block of an abandoned branch) is recorded anew at this block, so it returns among the best
// candidates. Throws the archive's or side tips' error.
void connect_with_candidate(platform::lmdb::WriteTxn& txn, const archive::Archive& archive,
                            const proto::BlockHeaderInfo& header_info, const proto::BlockInfo& block_info);

// Makes sure the archive holds `block_hash` and its whole ancestry: true when it does (also when
// nothing was missing), false when the enforcer does not know a block asked for (nothing is then
// stored). Fetches newest first in pages of 19,999 ancestors, then fetches the game data and
// stores everything oldest first in one write transaction on the blocking pool. Throws
// error::mainchain_task::RequestAncestorInfos.
boost::asio::awaitable<bool> request_ancestor_infos(AncestryContext ctx, MainBlockHash block_hash);

// Applies one enforcer block event to the archive and the side tips in one write transaction
// (on the blocking pool), then puts it on `events`. Throws error::mainchain_task::HandleBlockEvent.
boost::asio::awaitable<void> handle_block_event(platform::async::Handle rt, platform::lmdb::Env env,
                                                archive::Archive archive, platform::async::Sender<Event> events,
                                                proto::Event event);

// Moves the side tips' L1 tip from where it stands to `target` (back to the last common
// ancestor, then forward in batches of at most 32) in `txn`, which it commits; then sends the
// equivalent events: disconnects newest first, then connects oldest first. Blocking: call it on
// the blocking pool. Throws error::mainchain_task::SyncSideTipsToTip.
void sync_side_tips_to_tip(platform::lmdb::WriteTxn txn, const archive::Archive& archive, SyncProgress& progress,
                           const MainBlockHash& target, const platform::async::Sender<Event>& events);

class MainchainTask {
 public:
  MainchainTask(platform::async::Handle rt, proto::ValidatorClient validator, platform::lmdb::Env env,
                archive::Archive archive, SyncProgress progress,
                platform::async::Receiver<QueuedRequest> requests, platform::async::Sender<Event> events,
                Timing timing);

  // Runs forever: a run, then (after any end) the log line, idle progress, the pause and the
  // next run. Ends only when its task is aborted.
  static boost::asio::awaitable<void> run(std::shared_ptr<MainchainTask> task);

  // One run: until the event stream ends (returns) or anything fails (throws
  // error::mainchain_task::Error).
  boost::asio::awaitable<void> run_once();

  // The enforcer's tip and an event stream opened while that tip held (subscribes again when
  // anything moved meanwhile). Throws the enforcer client's error or platform::async::TimedOut.
  boost::asio::awaitable<std::pair<MainBlockHash, proto::EventStream>> subscribe_block_events();

  // The stream's next item. Each `event_wait_timeout` without one the enforcer is asked for its
  // tip: an answer keeps the wait going, a failure or time-out ends it with
  // error::mainchain_task::Error (`Mainchain`).
  boost::asio::awaitable<std::optional<proto::EventItem>> next_event(proto::EventStream& stream);

  // Fetches the ancestry the request names and answers it on `reply`, or as Event::Response
  // without one. Throws error::mainchain_task::Error (`SendEvent`) only.
  boost::asio::awaitable<void> handle_request(Request request,
                                              std::optional<platform::async::OneshotSender<Response>> reply);

 private:
  AncestryContext ancestry_context();

  platform::async::Handle rt_;
  proto::ValidatorClient validator_;
  platform::lmdb::Env env_;
  archive::Archive archive_;
  SyncProgress progress_;
  platform::async::Receiver<QueuedRequest> requests_;
  platform::async::Sender<Event> events_;
  Timing timing_;
  bool requests_first_ = false;  // which source the mailbox tries first on its next pull
  // A request taken from the queue and not yet served; kept across runs so none is lost.
  std::optional<QueuedRequest> pending_request_;
};

}  // namespace halvern::node::mainchain_task
