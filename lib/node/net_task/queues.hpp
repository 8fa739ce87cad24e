// What the net task's steps share besides the stores: the items of its new-tip queue, the
// bounded records it keeps for peers, and the peer manager's operations they use.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "lib/net/peer/info.hpp"
#include "lib/node/net_task/bounded_map.hpp"
#include "platform/async/channel.hpp"
#include "types/net/peer.hpp"
#include "types/tip.hpp"

namespace halvern::node::net_task {

using halvern_types::Tip;
using SocketAddr = halvern_types::net::peer::SocketAddr;

// A tip to try: where it came from (none: this node) and, for a local submitter, where the
// answer goes (true: the chain switched to it).
struct NewTipItem {
  Tip tip;
  std::optional<SocketAddr> source;
  std::optional<platform::async::OneshotSender<bool>> reply;
};
using NewTipSender = platform::async::Sender<NewTipItem>;

struct TipLess {
  bool operator()(const Tip& a, const Tip& b) const {
    return std::tie(a.block_hash, a.main_block_hash) < std::tie(b.block_hash, b.main_block_hash);
  }
};

// How many blocks may have tips waiting for their bodies, how many tips may wait on one block,
// and how many peers are remembered per tip. Beyond the first bound the oldest entry goes;
// beyond the other two further tips and peers are not recorded.
inline constexpr std::size_t kMaxBlocksWaitingForBodies = 1024;
inline constexpr std::size_t kMaxTipsPerWaitingBlock = 64;
inline constexpr std::size_t kMaxSourcesPerTip = 64;

// Block hash without a stored body → the tips waiting for it → the peers that announced each.
using TipSources = std::map<Tip, std::set<SocketAddr>, TipLess>;
using TipsWaitingForBodies = BoundedMap<halvern_types::hashes::BlockHash, TipSources>;

// Records that `sources` announced `tip`, which waits for the body of `block`, within the bounds.
void add_waiting(TipsWaitingForBodies& waiting, const halvern_types::hashes::BlockHash& block, const Tip& tip,
                 const std::set<SocketAddr>& sources);

// The peer manager's operations the net task's steps use (the loop implements them over `Net`).
class PeerActions {
 public:
  virtual ~PeerActions() = default;
  // Drops the peer from the active peers, which ends its connection.
  virtual void remove_active_peer(const SocketAddr& addr) = 0;
  // Queues `message` for that peer's connection; false when it is not an active peer.
  virtual bool push_internal_message(net::peer::InternalMessage message, const SocketAddr& addr) = 0;
};

}  // namespace halvern::node::net_task
