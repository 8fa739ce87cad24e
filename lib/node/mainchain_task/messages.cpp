/*
 * Renders the task's messages as debug text and updates the shared progress record. The renderers
 * nest: an event's text wraps that of a block or a response. Phase changes replace the whole
 * record through one locked helper, while the header counter only adds to it, so a phase has to be
 * started before its steps are counted.
 */
#include "lib/node/mainchain_task/messages.hpp"

#include <fmt/format.h>

namespace halvern::node::mainchain_task {

std::string Request::debug_string() const {
  return fmt::format("AncestorInfos({})", std::get<AncestorInfosRequest>(*this).block_hash.to_string());
}

std::string Response::debug_string() const {
  const AncestorInfosResponse& r = std::get<AncestorInfosResponse>(*this);
  std::string result;
  if (const bool* known = std::get_if<bool>(&r.result)) {
    result = *known ? "true" : "false";
  } else {
    result = std::get<error::mainchain_task::Response>(r.result).debug_string();
  }
  return fmt::format("AncestorInfos({}, {})", r.block_hash.to_string(), result);
}

std::string Event::debug_string() const {
  if (const auto* block = std::get_if<types::proto::mainchain::Event>(this)) {
    return fmt::format("Block({})", block->debug_string());
  }
  return fmt::format("Response({})", std::get<Response>(*this).debug_string());
}

// One assignment under the mutex keeps a reader from seeing the new phase with the old counters.
void SyncProgress::set(MainchainSyncPhase phase, uint32_t done, uint32_t total, uint32_t tip_height) {
  std::lock_guard lock(shared_->mutex);
  shared_->value = MainchainSyncProgress{.phase = phase, .done = done, .total = total, .tip_height = tip_height};
}

// With tip height 100 and 40 remaining, done becomes 60; a remaining count above the tip height
// wraps.
void SyncProgress::fetched_headers(uint32_t tip_height, std::optional<uint32_t> remaining) {
  set(MainchainSyncPhase::Headers, tip_height - remaining.value_or(0), tip_height, tip_height);
}

void SyncProgress::start_writing(uint32_t tip_height, uint32_t total) {
  set(MainchainSyncPhase::Writing, 0, total, tip_height);
}

void SyncProgress::start_state(uint32_t tip_height, uint32_t total) {
  set(MainchainSyncPhase::State, 0, total, tip_height);
}

void SyncProgress::wrote_headers(uint32_t count) {
  std::lock_guard lock(shared_->mutex);
  shared_->value.done += count;
}

void SyncProgress::set_idle() { set(MainchainSyncPhase::Idle, 0, 0, 0); }

}  // namespace halvern::node::mainchain_task
