// What the mainchain task shares with the rest of the node: the requests it serves, its answers,
// the events it sends, and the sync-progress record with the task's writer over it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "lib/node/error/mainchain_task.hpp"
#include "lib/types/proto/mainchain/block_info.hpp"
#include "types/mainchain_sync.hpp"

namespace halvern::node::mainchain_task {

using halvern_types::MainchainSyncPhase;
using halvern_types::MainchainSyncProgress;
using types::proto::mainchain::MainBlockHash;

// Make sure the archive holds the header info, block info and game data of this L1 block and
// of all its ancestors.
struct AncestorInfosRequest {
  MainBlockHash block_hash;
  friend bool operator==(const AncestorInfosRequest&, const AncestorInfosRequest&) = default;
};

// A request to the task; equal requests compare and hash alike so that callers can merge them.
// The debug forms of the task's messages are written here on purpose: they are variants over
// errors and enforcer events, not records, and show hashes in their display form.
struct Request : std::variant<AncestorInfosRequest> {
  using variant::variant;
  // "AncestorInfos(<hash>)".
  std::string debug_string() const;
};

// The outcome of an ancestry fetch: true (all stored), false (the enforcer does not know the
// block) or the fetch's error.
using AncestorInfosResult = std::variant<bool, error::mainchain_task::Response>;

struct AncestorInfosResponse {
  MainBlockHash block_hash;
  AncestorInfosResult result;
};

struct Response : std::variant<AncestorInfosResponse> {
  using variant::variant;
  // "AncestorInfos(<hash>, true|false|Response(...))".
  std::string debug_string() const;
};

// An item of the task's event queue: an enforcer block event, after its changes were committed;
// or the answer to a request that came without a one-shot sender.
struct Event : std::variant<types::proto::mainchain::Event, Response> {
  using variant::variant;
  // "Block(<event>)" or "Response(<response>)".
  std::string debug_string() const;
};

// The progress record shared by the task (its only writer) and every handle (readers).
struct SharedProgress {
  mutable std::mutex mutex;
  MainchainSyncProgress value;
  // A copy taken under the mutex.
  MainchainSyncProgress get() const {
    std::lock_guard lock(mutex);
    return value;
  }
};

// The task's writer over the shared progress record. Counters wrap as unsigned 32-bit numbers.
class SyncProgress {
 public:
  explicit SyncProgress(std::shared_ptr<SharedProgress> shared) : shared_(std::move(shared)) {}

  // Headers phase after a fetched batch: done = tip height - remaining (remaining absent: tip
  // height), total = tip height.
  void fetched_headers(uint32_t tip_height, std::optional<uint32_t> remaining);
  // Writing phase before the store step: done 0.
  void start_writing(uint32_t tip_height, uint32_t total);
  // State phase before the side tips move: done 0.
  void start_state(uint32_t tip_height, uint32_t total);
  // Adds `count` to done; nothing else changes.
  void wrote_headers(uint32_t count);
  // Idle, all counters 0.
  void set_idle();

  MainchainSyncProgress get() const { return shared_->get(); }

 private:
  void set(MainchainSyncPhase phase, uint32_t done, uint32_t total, uint32_t tip_height);
  std::shared_ptr<SharedProgress> shared_;
};

}  // namespace halvern::node::mainchain_task

template <>
struct std::hash<halvern::node::mainchain_task::Request> {
  std::size_t operator()(const halvern::node::mainchain_task::Request& r) const noexcept {
    return std::hash<halvern::types::proto::mainchain::MainBlockHash>{}(
        std::get<halvern::node::mainchain_task::AncestorInfosRequest>(r).block_hash);
  }
};
