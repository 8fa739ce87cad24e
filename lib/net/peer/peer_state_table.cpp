/*
 * Keeps a bounded set of peer states in order of last use. A map holds the entries and a list
 * holds their ids, tied together by a list iterator in each entry, so both must change together
 * under the mutex. The job count is a shared atomic instead, because pins lower it from their
 * destructor without the lock.
 */
#include "lib/net/peer/peer_state_table.hpp"

#include <utility>

namespace halvern::net::peer {

// The pin shares ownership of the counter, so it may outlive the table.
PeerStateTable::JobPin::~JobPin() { --*jobs_; }

PeerStateTable::PeerStateTable(std::size_t capacity, std::size_t max_jobs, std::function<Clock::time_point()> now)
    : capacity_(capacity), max_jobs_(max_jobs), now_(std::move(now)) {}

bool PeerStateTable::insert(const PeerStateId& id, const PeerState& state) {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(id); it != entries_.end()) {
    // Splicing moves the node without invalidating the stored iterator; the entry keeps its pin
    // and marks.
    order_.splice(order_.end(), order_, it->second.order);
    return true;
  }
  if (entries_.size() >= capacity_) {
    const Clock::time_point now = now_();
    auto victim = order_.begin();
    while (victim != order_.end() && may_be_named(entries_.at(*victim), now)) ++victim;
    if (victim == order_.end()) return false;
    // The map entry goes first, since its key is read from the list node that the next line
    // destroys.
    entries_.erase(*victim);
    order_.erase(victim);
  }
  order_.push_back(id);
  entries_.emplace(id, Entry{state, std::prev(order_.end()), {}, std::nullopt, std::nullopt});
  return true;
}

std::optional<PeerState> PeerStateTable::find(const PeerStateId& id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second.state;
}

std::shared_ptr<PeerStateTable::JobPin> PeerStateTable::pin_job(const PeerStateId& id, bool bounded) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  // The count is checked and raised under one lock, so two bounded callers cannot both take the
  // last slot.
  if (it == entries_.end() || (bounded && jobs_->load() >= max_jobs_)) return nullptr;
  std::shared_ptr<JobPin> pin(new JobPin(jobs_));
  it->second.job = pin;
  return pin;
}

void PeerStateTable::asked(const PeerStateId& id) {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(id); it != entries_.end()) it->second.asked_at = now_();
}

void PeerStateTable::named(const PeerStateId& id) {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(id); it != entries_.end()) it->second.asked_at.reset();
}

void PeerStateTable::mark_stale(const PeerStateId& id, StaleVerdict reason) {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(id); it != entries_.end()) it->second.stale = reason;
}

std::optional<StaleVerdict> PeerStateTable::take_stale(const PeerStateId& id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return std::exchange(it->second.stale, std::nullopt);
}

std::size_t PeerStateTable::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace halvern::net::peer
