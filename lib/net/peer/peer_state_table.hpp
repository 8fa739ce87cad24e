// The heartbeat states one peer has sent on a connection, kept so that the net task can name any
// of them later (by `PeerStateId`) and have it judged again.
//
// A peer can send any number of distinct states, so the table is bounded: past its capacity the
// state seen least recently goes first, but never one that may still be named: one whose
// judging job is queued or running, or one the net task was asked about (mainchain ancestry, or
// an answer fetched for it) and has not yet named back, for at most kAskedHold: an answer that
// never comes (a failed fetch, a request the net task dropped) must not pin a state for good.
// When every entry may still be named, a new state is refused instead. The number of judging
// jobs alive at once is bounded as well.
//
// Thread-safe: the connection task uses it, and its judging jobs (on the blocking pool) record
// what they asked the net task.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "lib/net/peer/peer_state.hpp"

namespace halvern::net::peer {

inline constexpr std::size_t kMaxPeerStates = 64;
inline constexpr std::size_t kMaxPeerStateJobs = 64;
// How long a state the net task was asked about stays pinned without being named back.
inline constexpr std::chrono::minutes kAskedHold{10};

// Why the verdict on a state already judged no longer holds: the connection judges the state again
// when the peer repeats it, since the peer repeats it for as long as it stays on its tip and
// nothing else would have it judged.
enum class StaleVerdict {
  PutOff,        // judging was put off until the node follows the mainchain block of its tip
  FetchFailed,   // the mainchain ancestry it needed could not be had; judging asks for it again
  TipMovedBack,  // our tip moved back: a tip not better than blocks we took off may beat what is left
};

class PeerStateTable {
 public:
  // Keeps the states of a queued or running job alive in the table while it exists.
  class JobPin {
   public:
    JobPin(const JobPin&) = delete;
    JobPin& operator=(const JobPin&) = delete;
    ~JobPin();

   private:
    friend class PeerStateTable;
    explicit JobPin(std::shared_ptr<std::atomic<std::size_t>> jobs) : jobs_(std::move(jobs)) { ++*jobs_; }
    std::shared_ptr<std::atomic<std::size_t>> jobs_;
  };

  using Clock = std::chrono::steady_clock;

  explicit PeerStateTable(std::size_t capacity = kMaxPeerStates, std::size_t max_jobs = kMaxPeerStateJobs,
                          std::function<Clock::time_point()> now = &Clock::now);

  // Stores `state` under `id` (or refreshes it) as the most recent; false when it is absent and
  // every stored state may still be named (nothing is stored then).
  bool insert(const PeerStateId& id, const PeerState& state);
  // A copy of the stored state, or none.
  std::optional<PeerState> find(const PeerStateId& id) const;
  // A pin for a new job on the stored state `id`; none when `id` is not stored, or when
  // `bounded` and the most jobs are alive (the net task's requests for a judgement are not
  // bounded here: they answer questions that bounded jobs asked).
  std::shared_ptr<JobPin> pin_job(const PeerStateId& id, bool bounded = true);
  // The net task was asked something about `id` (mainchain ancestry, or it got an answer
  // fetched for it) and will name it when that is done.
  void asked(const PeerStateId& id);
  // The net task named `id`: what it was asked is done.
  void named(const PeerStateId& id);
  // The verdict on `id` is stale for `reason` (a later mark replaces an earlier one).
  void mark_stale(const PeerStateId& id, StaleVerdict reason);
  // Why the verdict on `id` is stale, if it is; it no longer is.
  std::optional<StaleVerdict> take_stale(const PeerStateId& id);

  std::size_t size() const;
  // Jobs queued or running.
  std::size_t jobs() const { return jobs_->load(); }

 private:
  struct Entry {
    PeerState state;
    std::list<PeerStateId>::iterator order;
    std::weak_ptr<JobPin> job;  // the latest job's pin; earlier jobs end first
    std::optional<Clock::time_point> asked_at;
    std::optional<StaleVerdict> stale;
  };
  bool may_be_named(const Entry& e, Clock::time_point now) const {
    return !e.job.expired() || (e.asked_at && now - *e.asked_at < kAskedHold);
  }

  mutable std::mutex mutex_;
  std::size_t capacity_;
  std::size_t max_jobs_;
  std::function<Clock::time_point()> now_;
  std::list<PeerStateId> order_;  // least recent first
  std::unordered_map<PeerStateId, Entry> entries_;
  std::shared_ptr<std::atomic<std::size_t>> jobs_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace halvern::net::peer
