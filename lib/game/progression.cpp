/*
 * Replays L1 blocks on a stored game state to find the game after a given L1 block and the outputs
 * it pays out. `advance` starts from the game of the previous sidechain block and stops at the
 * parent of `main_hash`; `preview` starts from the current game and includes `main_hash` itself.
 * Both hand the work to `run`, which gathers blocks backwards and applies them forwards. The other
 * functions count blocks still to be handled or decide whether coin deposits are allowed. Archive
 * and state errors reach callers as `AdvanceError`.
 */
#include "lib/game/progression.hpp"

#include <algorithm>
#include <ranges>
#include <tuple>

#include "lib/game/coin_deposits.hpp"
#include "lib/game/config.hpp"
#include "lib/game/game_hash.hpp"
#include "lib/game/payout.hpp"

namespace halvern::game {

namespace {

using archive::Archive;
using halvern::types::proto::mainchain::BlockInfo;
using platform::lmdb::Txn;
using state::State;

// The activation height of coin deposits under `config`, if any.
std::optional<uint32_t> activation_height(const Config& config) {
  // The deposits' own height takes precedence over the fork height. What counts is whether it is
  // set, not its value, so a height of 0 is used as it stands; with neither set, deposits do not
  // activate.
  return config.coin_deposits_height ? config.coin_deposits_height : config.fork_height;
}

// Runs `f`; the archive's and the chain state's errors leave as AdvanceError.
template <class F>
decltype(auto) wrapped(F&& f) {
  // Other kinds of exception pass through unchanged.
  try {
    return std::forward<F>(f)();
  } catch (const archive::Error& e) {
    state::error::rethrow_transparent(AdvanceError(e));
  } catch (const state::Error& e) {
    state::error::rethrow_transparent(AdvanceError(e));
  }
}

// Credits `value` to `account`; GameDepositOverflow past the 64-bit balance (the game core
// treats that as a broken invariant, and the amounts come from outside).
void credit(Game& game, const std::array<uint8_t, 32>& account, uint64_t value) {
  const auto found = game.accounts.find(account);
  // The comparison subtracts from the maximum because adding first could wrap round. With a
  // balance 5 below the maximum, a value of 5 passes and 6 throws. An account not yet present
  // needs no check.
  if (found != game.accounts.end() && value > UINT64_MAX - found->second.balance)
    throw state::Error(state::Error::Kind::GameDepositOverflow);
  game.deposit(account, value);
}

// Credits every deposit of `info` that names a game account.
void credit_game_deposits(Game& game, const BlockInfo& info) {
  for (const auto& deposit : info.deposits())
    if (deposit.game_account) credit(game, *deposit.game_account, halvern_types::transaction::get_value(deposit.output));
}

// The block bonus of an L1 block: the producer of the sidechain block it BMM-commits to, when
// that block lies on the branch ending at `bmm_base`, with the block's BMM bid.
std::optional<quorvel_core::game::BmmBid> bonus(const Txn& txn, const Archive& archive, const BlockInfo& info,
                                                const MainGameData& data, const std::optional<SideHash>& bmm_base) {
  // Commitment, base and bid are all needed, so the archive is consulted only when a bonus is
  // possible.
  if (!info.bmm_commitment || !bmm_base || !data.bmm_bid) return std::nullopt;
  const auto header = archive.try_get_header(txn, *info.bmm_commitment);
  // A commitment to an unknown sidechain block, or to one on another branch, earns nothing and is
  // not an error.
  if (!header || !archive.is_descendant(txn, *info.bmm_commitment, *bmm_base)) return std::nullopt;
  return quorvel_core::game::BmmBid{.producer = header->producer, .bid = *data.bmm_bid};
}

// The game over the L1 blocks after its height up to `target` at `target_height`.
std::pair<Game, std::vector<Output>> run(const Txn& txn, const Archive& archive, const Config& config, Game game,
                                         const MainHash& target, uint32_t target_height,
                                         const std::optional<SideHash>& bmm_base) {
  std::vector<Output> payouts;
  // The game has already reached the target, so it goes back unchanged and without payouts.
  if (target_height <= game.height) return {std::move(game), std::move(payouts)};
  std::vector<std::pair<MainHash, uint32_t>> blocks;
  MainHash hash = target;
  // Headers link only to their parent, so blocks are gathered from the target down, excluding the
  // game's own height. At game height 100 and target 103 this collects 103, 102, 101, and the loop
  // below applies 101, 102, 103. `target_height` must be the real height of `target`, or the wrong
  // blocks are labelled.
  for (uint32_t height = target_height; height > game.height; --height) {
    blocks.emplace_back(hash, height);
    hash = archive.get_main_header_info(txn, hash).prev_block_hash;
  }
  for (const auto& [block, height] : blocks | std::views::reverse) {
    const MainGameData data = archive.get_main_game_data(txn, block);
    const BlockInfo info = archive.get_main_block_info(txn, block);
    if (height == config.start_height) {
      // Game deposits made between the anchor and the start count from the start.
      MainHash cursor = archive.get_main_header_info(txn, block).prev_block_hash;
      // Goes back from the start block's parent and stops before the anchor, or at the zero hash
      // when there is no earlier block. The start block's own deposits are left to the call below,
      // so they are not credited twice.
      while (!cursor.is_zero() && cursor != config.anchor) {
        credit_game_deposits(game, archive.get_main_block_info(txn, cursor));
        cursor = archive.get_main_header_info(txn, cursor).prev_block_hash;
      }
    }
    // Credited before the batch, so entries in this block are processed on balances that already
    // include its deposits.
    credit_game_deposits(game, info);
    // A block with fewer than two transactions has only its coinbase, and `game_data` takes no
    // entries from there. A block with more goes through the batch even if none of its entries
    // decode.
    if (data.n_tx < 2) {
      game.process_empty(height);
    } else {
      const auto outcome = game.process_batch(height, data.decode_entries(), fork());
      const auto outputs = payout_outputs(outcome.payouts);
      payouts.insert(payouts.end(), outputs.begin(), outputs.end());
    }
    // Called for each block after its entries, also when there is no bonus to pass on.
    game.on_bmm(bonus(txn, archive, info, data, bmm_base));
  }
  return {std::move(game), std::move(payouts)};
}

}  // namespace

// The base class is initialised before the members, so the text is read from `inner` before it is
// moved away. The same holds for the constructor below.
AdvanceError::AdvanceError(archive::Error inner) : platform::Error(Transparent{}, inner.text()), archive_(std::move(inner)) {}
AdvanceError::AdvanceError(state::Error inner) : platform::Error(Transparent{}, inner.text()), state_(std::move(inner)) {}

std::array<uint8_t, 32> Advance::game_hash() const { return halvern::game::game_hash(game); }

std::optional<Advance> advance(const Txn& txn, const Archive& archive, const State& state, const MainHash& main_hash,
                               const std::optional<SideHash>& prev_side_hash,
                               std::span<const GameDeposit> game_deposits) {
  return wrapped([&]() -> std::optional<Advance> {
    const Config* cfg = config();
    if (!cfg) {
      // Without a game configuration there is nothing to advance, but deposits must not vanish
      // silently, so they are refused.
      if (!game_deposits.empty()) throw state::Error(state::Error::Kind::GameDepositsNotActive);
      return std::nullopt;
    }
    if (!game_deposits.empty()) {
      const auto activation = activation_height(*cfg);
      // Activation is judged by the height of `main_hash` itself, although the game below only
      // runs up to its parent.
      if (!activation || archive.get_main_header_info(txn, main_hash).height < *activation)
        throw state::Error(state::Error::Kind::GameDepositsNotActive);
    }
    std::optional<Game> game;
    if (prev_side_hash) game = state.try_get_game_at(txn, archive.get_height(txn, *prev_side_hash));
    // No previous sidechain block, or none with a stored game, means starting from the initial
    // state.
    if (!game) game = initial();
    const auto info = archive.get_main_header_info(txn, main_hash);
    Advance out{.game = std::move(*game), .payouts = {}};
    // At height 0 there is no parent to run to, and `info.height - 1` would wrap to the largest
    // 32-bit value.
    if (info.height != 0)
      std::tie(out.game, out.payouts) =
          run(txn, archive, *cfg, std::move(out.game), info.prev_block_hash, info.height - 1, prev_side_hash);
    // Applied after the replay, so entries in the L1 blocks just processed cannot draw on these
    // deposits; they count from the next advance.
    for (const auto& [account, value] : game_deposits) credit(out.game, account, value);
    return out;
  });
}

std::optional<std::pair<Game, std::vector<Output>>> preview(const Txn& txn, const Archive& archive,
                                                           const State& state, const MainHash& main_hash) {
  return wrapped([&]() -> std::optional<std::pair<Game, std::vector<Output>>> {
    const Config* cfg = config();
    if (!cfg) return std::nullopt;
    std::optional<Game> game = state.try_get_game(txn);
    if (!game) game = initial();
    const auto info = archive.get_main_header_info(txn, main_hash);
    const auto tip = state.try_get_tip(txn);
    // Runs through `main_hash` itself: for a block at height 200 this covers 200, where `advance`
    // ends at 199. The current tip decides which branch can earn the block bonus.
    return run(txn, archive, *cfg, std::move(*game), main_hash, info.height, tip);
  });
}

std::optional<uint32_t> to_settle(const Txn& txn, const Archive& archive, const State& state,
                                  const MainHash& main_hash) {
  return wrapped([&]() -> std::optional<uint32_t> {
    const Config* cfg = config();
    if (!cfg) return std::nullopt;
    const auto game = state.try_get_game(txn);
    // Without a stored game the height just before the start counts as reached, so the start block
    // is still to come. The test for 0 keeps the subtraction from wrapping.
    const uint32_t reached = game ? game->height : (cfg->start_height == 0 ? 0 : cfg->start_height - 1);
    const auto info = archive.get_main_header_info(txn, main_hash);
    uint32_t height = info.height == 0 ? 0 : info.height - 1;
    MainHash cursor = info.prev_block_hash;
    uint32_t count = 0;
    // Covers the same range as `advance`, newest first. With 100 reached and `main_hash` at 104,
    // it looks at 103, 102 and 101.
    while (reached < height && !cursor.is_zero()) {
      const MainGameData data = archive.get_main_game_data(txn, cursor);
      const BlockInfo block = archive.get_main_block_info(txn, cursor);
      const bool game_deposit = std::ranges::any_of(block.deposits(), [](const auto& d) { return d.game_account.has_value(); });
      // A block counts once, however many deposits or entries it has. The start block counts even
      // when empty, since earlier deposits are credited there.
      if (game_deposit || !data.decode_entries().empty() || height == cfg->start_height) ++count;
      cursor = archive.get_main_header_info(txn, cursor).prev_block_hash;
      --height;
    }
    return count;
  });
}

uint32_t peg_waiting(const Txn& txn, const Archive& archive, const State& state, const MainHash& main_hash) {
  return wrapped([&] {
    std::optional<MainHash> stop;
    // The L1 block named by the sidechain tip is where counting ends, and it is not counted
    // itself. Without a tip `stop` stays empty and equals no cursor, so the other limits end the
    // walk.
    if (const auto tip = state.try_get_tip(txn)) stop = archive.get_header(txn, *tip).prev_main_hash;
    MainHash cursor = main_hash;
    uint32_t count = 0;
    // Bounds the blocks examined, not those counted, so a long quiet stretch cannot make the call
    // run on.
    for (uint32_t examined = 0; examined < kPegWaitingLimit; ++examined) {
      if (cursor == stop || cursor.is_zero()) break;
      const auto info = archive.try_get_main_block_info(txn, cursor);
      // A block the archive has no data for ends the count quietly; the result covers what was
      // reached so far.
      if (!info) break;
      const bool peg_event = std::ranges::any_of(info->events, [](const auto& event) {
        const auto* deposit = event.deposit();
        // Anything but a deposit to a game account counts. A block holding only game deposits is
        // therefore passed over, while one ordinary deposit beside them is enough.
        return !deposit || !deposit->game_account;
      });
      if (peg_event) ++count;
      const auto header = archive.try_get_main_header_info(txn, cursor);
      if (!header) break;
      cursor = header->prev_block_hash;
    }
    return count;
  });
}

bool coin_deposits_active_at_tip(const Txn& txn, const Archive& archive, const State& state) {
  return wrapped([&] {
    const Config* cfg = config();
    if (!cfg || !activation_height(*cfg)) return false;
    const auto tip = state.try_get_tip(txn);
    // Without a sidechain tip there is no L1 block to measure from, so deposits are inactive even
    // with an activation height of 0.
    if (!tip) return false;
    return coin_deposits_active(txn, archive, archive.get_header(txn, *tip).prev_main_hash, cfg);
  });
}

void check_mempool_transaction(const Txn& txn, const Archive& archive, const State& state,
                               const halvern_types::transaction::Authorized<state::Transaction>& transaction) {
  // Transactions without a game deposit leave here, before the database is read.
  if (!transaction.transaction.has_game_deposit()) return;
  if (!coin_deposits_active_at_tip(txn, archive, state))
    throw AdvanceError(state::Error(state::Error::Kind::GameDepositsNotActive));
}

}  // namespace halvern::game
