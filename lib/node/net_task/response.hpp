// A peer's answer to one of our requests, paired with the request: checked against it, headers
// and bodies stored in the archive, the connection told when what its heartbeat waited for is in
// place, and tips whose bodies are now complete put on the new-tip queue. A wrong answer drops
// the peer (WARN line) and is no error. Blocking: run it on the blocking pool. Storage and
// archive failures throw error::net_task::Error; what was committed before stays.
#pragma once

#include "lib/net/peer/message.hpp"
#include "lib/node/net_task/queues.hpp"
#include "lib/node/net_task/reorg.hpp"

namespace halvern::node::net_task {

void handle_response(const ChainStores& stores, PeerActions& peers, TipsWaitingForBodies& waiting,
                     const NewTipSender& new_tips, const SocketAddr& addr, const net::peer::ResponseMessage& response,
                     const net::peer::Request& request);

}  // namespace halvern::node::net_task
