#include "lib/net/peer/info.hpp"

#include <fmt/format.h>

#include "lib/util/error_chain.hpp"
#include "lib/util/overloaded.hpp"
#include "platform/bitcoin/hashes.hpp"
#include "platform/record/debug.hpp"

namespace halvern::net::peer {

std::string debug(const InternalMessage& message) {
  return std::visit(
      util::Overloaded{
          [](const internal_message::ForwardRequest& m) { return "ForwardRequest(" + m.request.debug_string() + ")"; },
          [](const internal_message::MainchainAncestors& m) {
            return "MainchainAncestors(" + m.peer_state_id.debug_string() + ")";
          },
          [](const internal_message::MainchainAncestorsError& m) {
            return fmt::format("MainchainAncestorsError({:#})", util::ErrorChain(m.error));
          },
          [](const internal_message::Headers& m) { return "Headers(" + m.peer_state_id.debug_string() + ")"; },
          [](const internal_message::BodiesAvailable& m) {
            return "BodiesAvailable(" + m.peer_state_id.debug_string() + ")";
          },
      },
      message);
}

std::string debug(const Info& info) {
  return std::visit(
      util::Overloaded{
          [](const info::Error& i) {
            return "Error { err: " + i.err.debug_string() +
                   ", resolved_peer_addr: " + halvern_types::net::peer::debug(i.resolved_peer_addr) + " }";
          },
          [](const info::NeedMainchainAncestors& i) {
            return "NeedMainchainAncestors { main_hash: " + i.main_hash.to_string() +
                   ", peer_state_id: " + i.peer_state_id.debug_string() + " }";
          },
          [](const info::NewTipReady& i) { return "NewTipReady(" + platform::record::debug_string(i.tip) + ")"; },
          [](const info::NewTransaction& i) {
            return "NewTransaction(" + platform::record::debug_string(i.transaction) + ")";
          },
          [](const info::Response& i) {
            return "Response((" + i.response.debug_string() + ", " + i.request.debug_string() + "))";
          },
      },
      info);
}

}  // namespace halvern::net::peer
