// The net task's loop: its mailbox items and its own state. For the net task's source files only.
#pragma once

#include <set>
#include <utility>
#include <variant>

#include "lib/node/net_task/ancestry_waiters.hpp"
#include "lib/node/net_task/net_task.hpp"

namespace halvern::node::net_task {

using halvern_types::net::peer::ResolvedAddress;

namespace mailbox {
// An accepted connection's peer (none: refused or closed before registration), or the fatal
// error after which accepting stopped.
struct AcceptConnection {
  std::optional<SocketAddr> addr;
  std::exception_ptr fatal;
};
// A reconnect timer ran out (none: the timer task failed; it was logged).
struct ReconnectPeer {
  std::optional<ResolvedAddress> addr;
};
// The redial loop stopped on a database error.
struct RedialKnownPeers {
  std::exception_ptr error;
};
// A connection's report, or (none) the end of the peer-information queue.
struct PeerInfo {
  std::optional<net::PeerInfo> info;
};
}  // namespace mailbox

using MailboxItem = std::variant<mailbox::AcceptConnection, ForwardItem, mainchain_task::Event, NewTipItem,
                                 mailbox::PeerInfo, mailbox::ReconnectPeer, mailbox::RedialKnownPeers>;

// "AcceptConnection(...)", "ForwardMainchainTaskRequest(...)", ...
std::string debug(const MailboxItem& item);

// The peer manager's operations the response handler uses.
class NetPeers : public PeerActions {
 public:
  explicit NetPeers(net::Net net) : net_(std::move(net)) {}
  void remove_active_peer(const SocketAddr& addr) override { net_.remove_active_peer(addr); }
  bool push_internal_message(net::peer::InternalMessage message, const SocketAddr& addr) override {
    return net_.push_internal_message(std::move(message), addr);
  }

 private:
  net::Net net_;
};

struct NetTask::Loop {
  Loop(NetTask& task, platform::async::join_set::Spawner<ResolvedAddress> timers)
      : task(task), timers(std::move(timers)), peers(task.ctx_.net) {}

  NetTask& task;
  platform::async::join_set::Spawner<ResolvedAddress> timers;
  NetPeers peers;
  AncestryWaiters waiting_peers;
  // Shared with the blocking job that handles a response, which may outlive an aborted loop.
  std::shared_ptr<TipsWaitingForBodies> tips_waiting =
      std::make_shared<TipsWaitingForBodies>(kMaxBlocksWaitingForBodies);
  BoundedMap<SocketAddr, uint32_t> reconnect_counters{kMaxReconnectCounters};

  boost::asio::awaitable<void> handle(MailboxItem item);
  boost::asio::awaitable<void> handle_info(const SocketAddr& addr, net::peer::Info info);
  void forward_request(ForwardItem item);
  void handle_mainchain_task_response(mainchain_task::Response response);
  boost::asio::awaitable<void> handle_new_tip(NewTipItem item);
  boost::asio::awaitable<void> handle_new_transaction(const SocketAddr& addr, net::peer::AuthorizedTransaction tx);

  // reconnect.cpp: a failed connection, a reconnect timer that ran out, forgetting a peer.
  boost::asio::awaitable<void> handle_peer_error(const SocketAddr& addr, const net::peer::info::Error& info);
  boost::asio::awaitable<void> reconnect(const ResolvedAddress& addr);
  void start_timer(ResolvedAddress addr, Duration delay);
  boost::asio::awaitable<void> forget(const net::Address& address, std::string message, bool always_log);
};

}  // namespace halvern::node::net_task
