/*
 * Writes the two debug forms that are not plain field lists: an error's cause chain and a response
 * paired with its request.
 */
#include "lib/net/peer/info.hpp"

#include <tuple>

#include "lib/util/error_chain.hpp"
#include "platform/record/debug.hpp"

namespace halvern::net::peer {

// The peer_state_id is left out of this form.
std::string internal_message::MainchainAncestorsError::debug_string() const {
  return util::ErrorChain(error).to_string();
}

std::string info::Response::debug_string() const {
  return platform::record::debug_string(std::tie(response, request));
}

}  // namespace halvern::net::peer
