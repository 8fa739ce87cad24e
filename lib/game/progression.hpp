// The game's progression over stored L1 game data: the game after a sidechain block (with the
// cash-outs it settles), the tip's game run on to an L1 block, the counts of L1 blocks still
// waiting for the sidechain, and whether transactions may carry game deposits now.
//
// Everything here reads one caller's transaction of the node's environment (chain state and
// archive) and writes nothing; the node stores an advanced game with `State::put_game`. Failures
// throw `AdvanceError`, which wraps the archive's or the chain state's error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "lib/archive/archive.hpp"
#include "lib/archive/error.hpp"
#include "lib/state/state.hpp"
#include "quorvel-core/game/game.hpp"

namespace halvern::game {

using MainHash = platform::bitcoin::BlockHash;
using SideHash = halvern_types::hashes::BlockHash;
using quorvel_core::game::Game;
using Output = halvern_types::transaction::output::Output;
using GameDeposit = std::pair<std::array<uint8_t, 32>, uint64_t>;

// The most L1 blocks `peg_waiting` looks at.
inline constexpr uint32_t kPegWaitingLimit = 4032;

// The archive's or the chain state's error. Transparent: it shows the inner error's text and
// passes on its causes.
class AdvanceError : public platform::Error {
 public:
  enum class Kind { Archive, State };

  explicit AdvanceError(archive::Error inner);
  explicit AdvanceError(state::Error inner);

  Kind kind() const noexcept { return archive_ ? Kind::Archive : Kind::State; }
  // An archive failure is our storage's (Storage); a chain-state error has its own fault.
  state::Fault fault() const noexcept { return state_ ? state_->fault() : state::Fault::Storage; }
  // The inner error of the kind (nullptr for the other kind).
  const archive::Error* archive_error() const noexcept { return archive_ ? &*archive_ : nullptr; }
  const state::Error* state_error() const noexcept { return state_ ? &*state_ : nullptr; }

 private:
  std::optional<archive::Error> archive_;
  std::optional<state::Error> state_;
};

// The game after a sidechain block and the cash-outs that block settles, as outputs paying each
// destination, in settlement order.
struct Advance {
  Game game;
  std::vector<Output> payouts;

  // The hash the block's header carries.
  std::array<uint8_t, 32> game_hash() const;
};

// The game after a block whose header names `main_hash` as previous L1 block and
// `prev_side_hash` as parent, with the body's game deposits (coinbase excluded, in order). It
// covers the L1 blocks up to main_hash's parent. None while the game is off (game deposits then
// fail with GameDepositsNotActive, as they do below the activation height or without one); a
// deposit (of the body or of an L1 block) past an account's 64-bit balance: GameDepositOverflow.
std::optional<Advance> advance(const platform::lmdb::Txn& txn, const archive::Archive& archive,
                               const state::State& state, const MainHash& main_hash,
                               const std::optional<SideHash>& prev_side_hash,
                               std::span<const GameDeposit> game_deposits);

// The tip's game (or the initial one) run on to `main_hash` included, with the payouts on the
// way. None while the game is off.
std::optional<std::pair<Game, std::vector<Output>>> preview(const platform::lmdb::Txn& txn,
                                                           const archive::Archive& archive,
                                                           const state::State& state, const MainHash& main_hash);

// How many L1 blocks with game activity a block naming `main_hash` would process. None while the
// game is off.
std::optional<uint32_t> to_settle(const platform::lmdb::Txn& txn, const archive::Archive& archive,
                                  const state::State& state, const MainHash& main_hash);

// How many of `main_hash` and its ancestors, down to (not including) the tip's L1 block, carry a
// deposit to the sidechain or a withdrawal-bundle event; at most kPegWaitingLimit blocks are
// looked at, and a missing block info or header info ends the walk.
uint32_t peg_waiting(const platform::lmdb::Txn& txn, const archive::Archive& archive, const state::State& state,
                     const MainHash& main_hash);

// Whether the tip's L1 block lies at or above the activation height of coin deposits; false
// while the game is off, without an activation height or without a tip.
bool coin_deposits_active_at_tip(const platform::lmdb::Txn& txn, const archive::Archive& archive,
                                 const state::State& state);

// Refuses (GameDepositsNotActive) a transaction with game-deposit outputs while coin deposits
// are not active at the tip; reads nothing for one without.
void check_mempool_transaction(const platform::lmdb::Txn& txn, const archive::Archive& archive,
                               const state::State& state,
                               const halvern_types::transaction::Authorized<state::Transaction>& transaction);

}  // namespace halvern::game
