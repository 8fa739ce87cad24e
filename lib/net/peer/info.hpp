// The two directions between a connection task and the node's net task: `Info`, what a
// connection reports upward over its own unbounded channel, and `InternalMessage`, what the net
// task asks of one connection through its handle.
#pragma once

#include <exception>
#include <string>
#include <variant>

#include "lib/net/peer/error/error.hpp"
#include "lib/net/peer/message.hpp"
#include "lib/net/peer/peer_state.hpp"
#include "types/net/peer.hpp"
#include "types/tip.hpp"
#include "types/transaction.hpp"

namespace halvern::net::peer {

namespace internal_message {
// A request for the connection to send to its peer.
struct ForwardRequest {
  Request request;
};
// The mainchain ancestry a heartbeat waited for has been fetched: judge that state again.
struct MainchainAncestors {
  PeerStateId peer_state_id;
};
// Fetching that ancestry failed; the connection only logs the error with its causes. Held as
// an exception so that the peer layer does not depend on the net task's error types.
struct MainchainAncestorsError {
  std::exception_ptr error;
};
// The headers a heartbeat waited for have been stored.
struct Headers {
  PeerStateId peer_state_id;
};
// The bodies a heartbeat waited for have been stored.
struct BodiesAvailable {
  PeerStateId peer_state_id;
};
}  // namespace internal_message

using InternalMessage =
    std::variant<internal_message::ForwardRequest, internal_message::MainchainAncestors,
                 internal_message::MainchainAncestorsError, internal_message::Headers,
                 internal_message::BodiesAvailable>;

namespace info {
// The connection task ended with `err`, or one of its own requests got no answer.
struct Error {
  error::Error err;
  halvern_types::net::peer::ResolvedAddress resolved_peer_addr;
};
// A peer's tip names a mainchain block whose header this node lacks.
struct NeedMainchainAncestors {
  platform::bitcoin::BlockHash main_hash;
  PeerStateId peer_state_id;
};
// Every block up to a peer's tip is stored; the net task may switch to it.
struct NewTipReady {
  halvern_types::Tip tip;
};
// A transaction the peer pushed was accepted.
struct NewTransaction {
  halvern_types::transaction::Authorized<halvern_types::transaction::Transaction> transaction;
};
// The peer answered one of our requests.
struct Response {
  ResponseMessage response;
  Request request;
};
}  // namespace info

using Info = std::variant<info::Error, info::NeedMainchainAncestors, info::NewTipReady, info::NewTransaction,
                          info::Response>;

// Debug forms: the variant's name and its payload (an `Info` lists its fields as name: value).
std::string debug(const InternalMessage& message);
std::string debug(const Info& info);

}  // namespace halvern::net::peer
