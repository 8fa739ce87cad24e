// The peers waiting for the mainchain task to fetch a mainchain block's ancestry. Identical
// requests are merged: the first asker's request goes to the mainchain task, later askers only
// join it, and one answer reaches them all. Bounded: at most kMaxWaitingRequests requests (the
// oldest goes) and kMaxPeersPerRequest peers per request (later ones are not recorded). An asker
// the bounds drop is failed at once, as when a fetch fails, so that its connection judges the
// state again instead of waiting for an answer that will not come.
#pragma once

#include <cstddef>
#include <set>
#include <utility>
#include <vector>

#include "lib/net/peer/info.hpp"
#include "lib/node/mainchain_task/messages.hpp"
#include "lib/node/net_task/bounded_map.hpp"
#include "types/net/peer.hpp"

namespace halvern::node::net_task {

inline constexpr std::size_t kMaxWaitingRequests = 1024;
inline constexpr std::size_t kMaxPeersPerRequest = 64;

class AncestryWaiters {
 public:
  using SocketAddr = halvern_types::net::peer::SocketAddr;
  // A message for each of some askers, to send to its connection.
  using Answers = std::vector<std::pair<SocketAddr, net::peer::InternalMessage>>;

  struct Added {
    bool first = false;  // nobody waited for the request yet: it must go to the mainchain task
    Answers dropped;     // the failure for each asker the bounds dropped (this one, or the oldest request's)
  };

  // Records that `peer` waits for `request`.
  [[nodiscard]] Added add(const mainchain_task::Request& request, const SocketAddr& peer,
                          const net::peer::PeerStateId& peer_state_id);
  // Forgets `request`, which could not be sent, and returns `failure` for each peer that waited
  // for it, so that none waits for an answer that will not come.
  Answers fail(const mainchain_task::Request& request, const std::exception_ptr& failure);
  // The message for each peer that waited for the request `response` answers; they wait no more.
  // None when nobody waits (an earlier answer took them).
  Answers answer(const mainchain_task::Response& response);

  std::size_t size() const noexcept { return waiting_.size(); }

 private:
  struct RequestLess {
    bool operator()(const mainchain_task::Request& a, const mainchain_task::Request& b) const {
      return std::get<mainchain_task::AncestorInfosRequest>(a).block_hash <
             std::get<mainchain_task::AncestorInfosRequest>(b).block_hash;
    }
  };
  using Peers = std::set<std::pair<SocketAddr, net::peer::PeerStateId>>;
  BoundedMap<mainchain_task::Request, Peers, RequestLess> waiting_{kMaxWaitingRequests};
};

}  // namespace halvern::node::net_task
