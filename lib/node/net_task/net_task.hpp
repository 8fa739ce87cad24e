// The net task: the node's one long-running task that reacts to peers and to the mainchain
// task. It merges seven streams into one mailbox (accepted connections, peers' forwarded
// mainchain requests, mainchain events, new tips, peer information, reconnect timers, the redial
// loop), served first come first served, and handles one item at a time: switching the chain,
// storing what peers send, relaying peer transactions, answering peers' mainchain requests, and
// dropping, redialling and forgetting peers. Every write transaction runs on the blocking pool.
//
// Nothing a peer sends, a caller does or a transient storage failure causes ends the loop: such
// failures are logged and the item is dropped. It ends only when a queue it depends on closes
// (the peer-information queue, the redial loop's database error) or on a broken invariant.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "lib/net/net.hpp"
#include "lib/node/mainchain_task/handle.hpp"
#include "lib/node/net_task/queues.hpp"
#include "lib/node/net_task/reorg.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/join_set.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"
#include "platform/async/time.hpp"

namespace halvern::node::net_task {

using platform::async::Duration;

// The net task's shared handles; all are cheap copies of the node's own.
struct NetTaskContext {
  platform::lmdb::Env env;
  archive::Archive archive;
  mainchain_task::MainchainTaskHandle mainchain_task;
  mempool::MemPool mempool;
  net::Net net;
  state::State state;
  // Keys the signature batch checks of the blocks the task connects.
  std::array<uint8_t, 32> batch_key{};
  // See ChainStores::before_connect; empty in the node.
  std::function<void(const halvern_types::hashes::BlockHash&)> before_connect = {};

  ChainStores stores() const {
    return ChainStores{env, archive, batch_key, mempool, state, before_connect, net.peer_verdicts_forgetter()};
  }
};

// The delays of reconnecting and redialling; tests shorten them.
struct Timing {
  std::shared_ptr<platform::async::Clock> clock = platform::async::steady_clock();
  Duration reconnect_delay = std::chrono::seconds(10);   // after a working connection failed
  Duration reconnect_longest = std::chrono::seconds(600);  // the longest wait after time-outs
  uint32_t forget_after_timeouts = 8;                    // unanswered dials that forget a non-seed
  Duration redial_shortest = net::kRedialShortest;
  Duration redial_longest = net::kRedialLongest;
};

// The wait before redialling a peer whose dials timed out `n` times before this one:
// min(base × 2^min(n, 6), longest).
inline Duration reconnect_backoff(uint32_t n, Duration base, Duration longest) {
  return std::min<Duration>(base * (int64_t{1} << std::min<uint32_t>(n, 6)), longest);
}

// A peer's request for the ancestry of a mainchain block, waiting for the mainchain task.
struct ForwardItem {
  mainchain_task::Request request;
  SocketAddr peer;
  net::peer::PeerStateId peer_state_id;
};

// Addresses whose unanswered dials are counted; beyond it the oldest count goes.
inline constexpr std::size_t kMaxReconnectCounters = 1024;

class NetTaskHandle;

// What the task owns; consumed by `run`.
class NetTask {
 public:
  // Runs the loop until it ends; throws the error that ended it (error::net_task::Error).
  static boost::asio::awaitable<void> run(std::shared_ptr<NetTask> task);

 private:
  friend class NetTaskHandle;
  struct Loop;
  template <class T>
  using Channel = std::pair<platform::async::Sender<T>, platform::async::Receiver<T>>;
  NetTask(platform::async::Handle rt, NetTaskContext ctx, platform::async::Receiver<mainchain_task::Event> events,
          platform::async::Receiver<net::PeerInfo> peer_info, Timing timing);
  NetTask(platform::async::Handle rt, NetTaskContext ctx, platform::async::Receiver<mainchain_task::Event> events,
          platform::async::Receiver<net::PeerInfo> peer_info, Timing timing, Channel<ForwardItem> forward,
          Channel<NewTipItem> new_tips);

  platform::async::Handle rt_;
  NetTaskContext ctx_;
  platform::async::Sender<ForwardItem> forward_tx_;
  std::optional<platform::async::Receiver<ForwardItem>> forward_rx_;
  std::optional<platform::async::Receiver<mainchain_task::Event>> events_rx_;
  NewTipSender new_tip_tx_;
  std::optional<platform::async::Receiver<NewTipItem>> new_tip_rx_;
  std::optional<platform::async::Receiver<net::PeerInfo>> peer_info_rx_;
  Timing timing_;
};

// Starts the net task and reaches it. Copies share the task; the last copy aborts it.
class NetTaskHandle {
 public:
  // Starts the task on `rt`. When its loop ends with an error the task logs it at ERROR ("Net
  // task error: {:#}") and ends; it is not restarted.
  static NetTaskHandle create(platform::async::Handle rt, NetTaskContext ctx,
                              platform::async::Receiver<mainchain_task::Event> mainchain_events,
                              platform::async::Receiver<net::PeerInfo> peer_info, Timing timing = {});

  // Asks the task to switch to `tip` and waits for its answer: true when the chain switched to
  // it (already committed), false when it was not better or was rejected. Throws
  // error::net_task::Error: SendNewTipReady when the task has ended, ReceiveReorgResultOneshot
  // when it ended (or failed on this tip) before answering.
  boost::asio::awaitable<bool> new_tip_ready_confirm(Tip tip) const;

 private:
  struct Inner;
  explicit NetTaskHandle(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<Inner> inner_;
};

}  // namespace halvern::node::net_task
