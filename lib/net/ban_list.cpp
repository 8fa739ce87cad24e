/*
 * Keeps one end time per banned IP under a mutex and judges a ban by comparing that time with the
 * clock, so expiry needs no timer.
 */
#include "lib/net/ban_list.hpp"

#include <algorithm>

namespace halvern::net {

// At least 1: with 0, an empty list would count as full and ban would erase the end iterator.
BanList::BanList(std::shared_ptr<platform::async::Clock> clock, platform::async::Duration duration,
                 std::size_t capacity)
    : clock_(std::move(clock)), duration_(duration), capacity_(std::max<std::size_t>(capacity, 1)) {}

void BanList::ban(const halvern_types::net::peer::IpAddr& ip) {
  const auto now = clock_->now();
  std::lock_guard lock(mutex_);
  std::erase_if(until_, [&](const auto& entry) { return entry.second <= now; });
  // An address already listed only gets a new end time, so it needs no room.
  if (!until_.contains(ip) && until_.size() >= capacity_) {
    auto first_to_end = std::min_element(until_.begin(), until_.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
    until_.erase(first_to_end);
  }
  until_[ip] = now + duration_;
}

bool BanList::is_banned(const halvern_types::net::peer::IpAddr& ip) const {
  const auto now = clock_->now();
  std::lock_guard lock(mutex_);
  auto it = until_.find(ip);
  return it != until_.end() && it->second > now;
}

std::size_t BanList::size() const {
  std::lock_guard lock(mutex_);
  return until_.size();
}

}  // namespace halvern::net
