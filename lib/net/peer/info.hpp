// The two directions between a connection task and the node's net task: `Info`, what a
// connection reports upward over its own unbounded channel, and `InternalMessage`, what the net
// task asks of one connection through its handle.
//
// Debug forms come from the field lists (platform/record/debug.hpp): the variant's name and its
// payload, "ForwardRequest(GetBlock(GetBlockRequest { .. }))", or its fields as name: value,
// "NeedMainchainAncestors { main_hash: <hex>, peer_state_id: \"<hex>\" }".
#pragma once

#include <array>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "lib/net/peer/error/error.hpp"
#include "lib/net/peer/message.hpp"
#include "lib/net/peer/peer_state.hpp"
#include "types/net/peer.hpp"
#include "types/tip.hpp"
#include "types/transaction.hpp"

namespace platform::async {
class SemaphorePermit;
}  // namespace platform::async

namespace halvern::net::peer {

namespace internal_message {
// A request for the connection to send to its peer.
struct ForwardRequest {
  Request request;
  static constexpr bool kTransparent = true;
  template <class Self, class V>
  static void fields(Self& self, V&& v) { v("request", self.request); }
};
// The mainchain ancestry a heartbeat waited for has been fetched: judge that state again.
struct MainchainAncestors {
  PeerStateId peer_state_id;
  static constexpr bool kTransparent = true;
  template <class Self, class V>
  static void fields(Self& self, V&& v) { v("peer_state_id", self.peer_state_id); }
};
// Fetching that ancestry failed, or the mainchain task took no request for it: the connection
// logs the error with its causes and judges that state again at the peer's next heartbeat of
// it. Held as an exception so that the peer layer does not depend on the net task's error types.
struct MainchainAncestorsError {
  std::exception_ptr error;
  PeerStateId peer_state_id;
  // The error followed by its causes, as the error chain shows them.
  std::string debug_string() const;
};
// The headers a heartbeat waited for have been stored.
struct Headers {
  PeerStateId peer_state_id;
  static constexpr bool kTransparent = true;
  template <class Self, class V>
  static void fields(Self& self, V&& v) { v("peer_state_id", self.peer_state_id); }
};
// The bodies a heartbeat waited for have been stored.
struct BodiesAvailable {
  PeerStateId peer_state_id;
  static constexpr bool kTransparent = true;
  template <class Self, class V>
  static void fields(Self& self, V&& v) { v("peer_state_id", self.peer_state_id); }
};
}  // namespace internal_message

struct InternalMessage
    : std::variant<internal_message::ForwardRequest, internal_message::MainchainAncestors,
                   internal_message::MainchainAncestorsError, internal_message::Headers,
                   internal_message::BodiesAvailable> {
  using variant::variant;
  static constexpr std::array<std::string_view, 5> kVariants = {
      "ForwardRequest", "MainchainAncestors", "MainchainAncestorsError", "Headers", "BodiesAvailable"};
};

namespace info {
// Shows a peer's address in its debug form.
struct AddressDebug {
  static std::string debug_string(const halvern_types::net::peer::ResolvedAddress& address) {
    return halvern_types::net::peer::debug(address);
  }
};
// The connection task ended with `err`, or one of its own requests got no answer.
struct Error {
  error::Error err;
  halvern_types::net::peer::ResolvedAddress resolved_peer_addr;
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("err", self.err);
    v("resolved_peer_addr", self.resolved_peer_addr, AddressDebug{});
  }
};
// A peer's tip names a mainchain block whose header this node lacks.
struct NeedMainchainAncestors {
  platform::bitcoin::BlockHash main_hash;
  PeerStateId peer_state_id;
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("main_hash", self.main_hash);
    v("peer_state_id", self.peer_state_id);
  }
};
// Every block up to a peer's tip is stored; the net task may switch to it.
struct NewTipReady {
  halvern_types::Tip tip;
  static constexpr bool kTransparent = true;
  template <class Self, class V>
  static void fields(Self& self, V&& v) { v("tip", self.tip); }
};
// A transaction the peer pushed was accepted.
struct NewTransaction {
  halvern_types::transaction::Authorized<halvern_types::transaction::Transaction> transaction;
  // Held until the net task has handled the report, so that a peer cannot queue reports faster
  // than they are handled; no part of the report itself.
  std::shared_ptr<platform::async::SemaphorePermit> slot{};
  static constexpr bool kTransparent = true;
  template <class Self, class V>
  static void fields(Self& self, V&& v) { v("transaction", self.transaction); }
};
// The peer answered one of our requests.
struct Response {
  ResponseMessage response;
  Request request;
  // The pair it carries: "(<response>, <request>)".
  std::string debug_string() const;
};
}  // namespace info

struct Info : std::variant<info::Error, info::NeedMainchainAncestors, info::NewTipReady, info::NewTransaction,
                           info::Response> {
  using variant::variant;
  static constexpr std::array<std::string_view, 5> kVariants = {"Error", "NeedMainchainAncestors", "NewTipReady",
                                                                "NewTransaction", "Response"};
};

}  // namespace halvern::net::peer
