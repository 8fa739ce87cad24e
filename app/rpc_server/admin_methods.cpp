// The administration methods: peers, invalid blocks, the mempool, and `stop`. The node's writes
// run on the blocking pool.
#include "app/rpc_server/jobs.hpp"
#include "app/rpc_server/server_impl.hpp"
#include "lib/net/net.hpp"

namespace quorvel_node::rpc_server {

// Resolves the address first and connects second, both in the request's task. A failed resolution
// throws before connect_peer is called, so the caller sees that error and no connection is tried.
awaitable<void> FullHandlers::handle(nm::ConnectPeer, nm::ConnectPeer::Params p) {
  auto resolving = halvern::net::resolve_peer_address(app_.node->net().dns_resolver(), p.addr);
  ht::net::peer::ResolvedAddress resolved = co_await std::move(resolving);
  auto connecting = app_.node->connect_peer(std::move(resolved));
  co_await std::move(connecting);
}

awaitable<void> FullHandlers::handle(nm::ForgetPeer, nm::ForgetPeer::Params p) {
  // The closure owns the address and its copy of `node`, since run_job lets the job outlive this
  // request. What forget_peer returns is dropped, so the caller can't learn it.
  auto forget = [node = app_.node, addr = std::move(p.addr)] { (void)node->forget_peer(addr); };
  co_await run_blocking_job(app_.runtime->handle(), std::move(forget));
}

awaitable<void> FullHandlers::handle(nm::InvalidateBlock, nm::InvalidateBlock::Params p) {
  // Captures by value: a reference into `p` would dangle once the request is abandoned.
  auto invalidate = [node = app_.node, block = p.block_hash] { node->invalidate_block(block); };
  co_await run_blocking_job(app_.runtime->handle(), std::move(invalidate));
}

awaitable<void> FullHandlers::handle(nm::RemoveFromMempool, nm::RemoveFromMempool::Params p) {
  // An error thrown here is rethrown to the waiting caller by run_job.
  auto remove = [node = app_.node, txid = p.txid] { node->remove_from_mempool(txid); };
  co_await run_blocking_job(app_.runtime->handle(), std::move(remove));
}

awaitable<void> FullHandlers::handle(nm::Stop, api::NoParams) {
  platform::log::info("quorvel_node::rpc_server", "stop requested over RPC");
  co_return;
}

}  // namespace quorvel_node::rpc_server
