#include "lib/node/net_task/ancestry_waiters.hpp"

#include "lib/node/error/net_task.hpp"

namespace halvern::node::net_task {

bool AncestryWaiters::add(const mainchain_task::Request& request, const SocketAddr& peer,
                          const net::peer::PeerStateId& peer_state_id) {
  const bool first = !waiting_.contains(request);
  Peers& peers = waiting_[request];
  if (peers.size() < kMaxPeersPerRequest) peers.emplace(peer, peer_state_id);
  return first;
}

std::vector<std::pair<AncestryWaiters::SocketAddr, net::peer::InternalMessage>> AncestryWaiters::answer(
    const mainchain_task::Response& response) {
  const auto& answer = std::get<mainchain_task::AncestorInfosResponse>(response);
  std::vector<std::pair<SocketAddr, net::peer::InternalMessage>> out;
  auto peers = waiting_.take(mainchain_task::Request(mainchain_task::AncestorInfosRequest{answer.block_hash}));
  if (!peers) return out;
  // One failure, shared by every peer's message.
  std::exception_ptr failure;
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

std::vector<std::pair<AncestryWaiters::SocketAddr, net::peer::InternalMessage>> AncestryWaiters::fail(
    const mainchain_task::Request& request, const std::exception_ptr& failure) {
  std::vector<std::pair<SocketAddr, net::peer::InternalMessage>> out;
  auto peers = waiting_.take(request);
  if (!peers) return out;
  for (const auto& [addr, peer_state_id] : *peers)
    out.emplace_back(addr, net::peer::internal_message::MainchainAncestorsError{failure, peer_state_id});
  return out;
}

}  // namespace halvern::node::net_task
