/*
 * Holds one configuration for the whole process and derives the fork rules and the initial game
 * from it. `set_config` fills the cell under a mutex, and `config` reads it without locking;
 * `fork` and `initial` go through `config`.
 */
#include "lib/game/config.hpp"

#include <atomic>
#include <mutex>

#include "types/sidechain.hpp"

namespace halvern::game {

namespace {

// Written once under the mutex; `ready` publishes it to lock-free readers.
struct Cell {
  std::mutex mutex;
  std::optional<Config> value;
  std::atomic<bool> ready{false};
};

Cell& cell() {
  static Cell c;
  return c;
}

}  // namespace

std::optional<Config> set_config(Config config) {
  Cell& c = cell();
  std::lock_guard lock(c.mutex);
  if (c.value) return config;
  c.value.emplace(std::move(config));
  // Must follow `emplace`: this release store pairs with the acquire load in `config`, so a reader
  // that sees true also sees the complete value.
  c.ready.store(true, std::memory_order_release);
  return std::nullopt;
}

const Config* config() noexcept {
  Cell& c = cell();
  return c.ready.load(std::memory_order_acquire) ? &*c.value : nullptr;
}

quorvel_core::fork::Fork fork() noexcept {
  quorvel_core::fork::Fork f;
  if (const Config* c = config()) f.activation = c->fork_height;
  return f;
}

std::optional<quorvel_core::game::Game> initial() {
  const Config* c = config();
  if (!c) return std::nullopt;
  const quorvel_core::entry::Domain domain{.anchor = c->anchor.bytes(), .slot = halvern_types::kSidechainSlot};
  return quorvel_core::game::Game::create(quorvel_core::params::Params{}, domain, c->start_height);
}

}  // namespace halvern::game
