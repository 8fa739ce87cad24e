/*
 * Keeps the askers of each request as a set of address and state id pairs in a bounded map. `add`
 * fills it, and `answer` or `fail` takes a request's whole set out, so a second call finds nobody.
 * Nothing is sent here: the messages are returned for the caller to deliver.
 */
#include "lib/node/net_task/ancestry_waiters.hpp"

#include "lib/node/error/net_task.hpp"

namespace halvern::node::net_task {

AncestryWaiters::Added AncestryWaiters::add(const mainchain_task::Request& request, const SocketAddr& peer,
                                            const net::peer::PeerStateId& peer_state_id) {
  Added out;
  out.first = !waiting_.contains(request);
  if (out.first) {
    // Must come before `operator[]` below, which would evict the oldest entry itself and discard
    // its askers unheard.
    if (auto oldest = waiting_.make_room()) {
      const std::exception_ptr failure = error::net_task::MainchainAncestors::dropped();
      for (const auto& [addr, id] : oldest->second)
        out.dropped.emplace_back(addr, net::peer::internal_message::MainchainAncestorsError{failure, id});
    }
  }
  Peers& peers = waiting_[request];
  const std::pair<SocketAddr, net::peer::PeerStateId> asker(peer, peer_state_id);
  // A pair already in a full set passes, so repeating a request fails nobody; a new 65th pair is
  // failed while the 64 keep waiting.
  if (peers.size() < kMaxPeersPerRequest || peers.contains(asker))
    peers.insert(asker);
  else
    out.dropped.emplace_back(peer, net::peer::internal_message::MainchainAncestorsError{
                                       error::net_task::MainchainAncestors::dropped(), peer_state_id});
  return out;
}

AncestryWaiters::Answers AncestryWaiters::answer(const mainchain_task::Response& response) {
  const auto& answer = std::get<mainchain_task::AncestorInfosResponse>(response);
  Answers out;
  auto peers = waiting_.take(mainchain_task::Request(mainchain_task::AncestorInfosRequest{answer.block_hash}));
  if (!peers) return out;
  // One failure, shared by every peer's message.
  std::exception_ptr failure;
  // The error is tested first because `std::get<bool>` throws when the result holds one. `failure`
  // left null means the ancestry is there.
  if (const auto* failed = std::get_if<error::mainchain_task::Response>(&answer.result))
    failure = error::net_task::MainchainAncestors::mainchain_task_response(failed->cause());
  else if (!std::get<bool>(answer.result))
    failure = error::net_task::MainchainAncestors::block_not_available(answer.block_hash);
  for (const auto& [addr, peer_state_id] : *peers) {
    if (failure)
      out.emplace_back(addr, net::peer::internal_message::MainchainAncestorsError{failure, peer_state_id});
    else
      out.emplace_back(addr, net::peer::internal_message::MainchainAncestors{peer_state_id});
  }
  return out;
}

AncestryWaiters::Answers AncestryWaiters::fail(const mainchain_task::Request& request,
                                               const std::exception_ptr& failure) {
  Answers out;
  // With the entry gone, the next `add` of this request reports `first` again.
  auto peers = waiting_.take(request);
  if (!peers) return out;
  for (const auto& [addr, peer_state_id] : *peers)
    out.emplace_back(addr, net::peer::internal_message::MainchainAncestorsError{failure, peer_state_id});
  return out;
}

}  // namespace halvern::node::net_task
