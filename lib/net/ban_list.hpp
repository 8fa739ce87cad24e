// The IP addresses the node refuses for a while: peers that proved themselves wrong. Kept in
// memory only (a restart forgives), at most `capacity` at once.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

#include "platform/async/time.hpp"
#include "types/net/peer.hpp"

namespace halvern::net {

class BanList {
 public:
  // Bans last `duration` of `clock`.
  BanList(std::shared_ptr<platform::async::Clock> clock, platform::async::Duration duration, std::size_t capacity);

  // Bans `ip` from now for the duration (a ban in force is extended). When the list is full
  // after dropping expired bans, the ban that ends first makes room.
  void ban(const halvern_types::net::peer::IpAddr& ip);
  // Whether a ban on `ip` is in force.
  bool is_banned(const halvern_types::net::peer::IpAddr& ip) const;
  // Bans remembered, expired ones included until the next `ban`.
  std::size_t size() const;

 private:
  std::shared_ptr<platform::async::Clock> clock_;
  platform::async::Duration duration_;
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::map<halvern_types::net::peer::IpAddr, platform::async::TimePoint> until_;
};

}  // namespace halvern::net
