/*
 * Builds the outbound queue's errors: the pool variant carries a payload, and the others start
 * from the default facts, which allow reconnecting.
 */
#include "lib/net/peer/error/request_queue.hpp"

namespace halvern::net::peer::error::request_queue {

SendRequest::SendRequest() : PeerError("Failed to add request to send queue", nullptr, {}) {}

SendHeartbeat::SendHeartbeat() : PeerError("Failed to add heartbeat to send queue", nullptr, {}) {}

// Takes over the pool error's facts, so a version mismatch further down still forbids reconnecting
// here.
Error::Error(const channel_pool::Error& e)
    : PeerError(Transparent{}, std::make_exception_ptr(e), facts_of(e)), kind_(Kind::ChannelPool) {}

Error::Error() : PeerError("Failed to push peer response", nullptr, {}), kind_(Kind::PushPeerResponse) {}

Error Error::push_peer_response() { return Error(); }

std::string_view SendRequest::variant_name() const { return "SendRequest"; }

std::string_view SendHeartbeat::variant_name() const { return "SendHeartbeat"; }

std::string_view Error::variant_name() const {
  // Indexed by Kind, so the order must follow the enumerators.
  static constexpr std::string_view kNames[] = {"ChannelPool", "PushPeerResponse"};
  return kNames[static_cast<int>(kind_)];
}

}  // namespace halvern::net::peer::error::request_queue
