// App::game_view: the game confirmed at the sidechain tip beside its preview at the enforcer's
// L1 tip, with the figures and the own account key that the window and the moves show.

#include "app/app/app.hpp"
#include "app/app/app_errors.hpp"
#include "app/app/enforcer_call.hpp"
#include "lib/game/config.hpp"

namespace quorvel_node::app {

namespace asio = boost::asio;

namespace {

constexpr const char* kNotConfigured = "the game is not configured";

asio::awaitable<play::GameView> view(const App& app) {
  const halvern::game::Config* config = halvern::game::config();
  if (!config) throw game_err(kNotConfigured);
  auto tip_call = bounded_enforcer_call(app.timing, app.node->validator().get_chain_tip(), Expiry::NothingDone);
  const auto tip = co_await std::move(tip_call);
  auto ancestry = require_mainchain_ancestry(app, tip.block_hash, game_err("the L1 tip is not available yet"));
  co_await std::move(ancestry);

  // The game runs on over the L1 blocks since the tip: off the run time's threads.
  const auto main_hash = tip.block_hash;
  // The job lets go of the node and the wallet when its body ends, before its waiter resumes.
  auto read = [node_handle = app.node, wallet_handle = app.wallet, main_hash, tip, config]() mutable {
    const std::shared_ptr<Node> node_held = std::move(node_handle);
    const Wallet wallet_held = std::move(wallet_handle);
    const Node& node = *node_held;
    const Wallet& wallet = wallet_held;
    std::optional<play::Game> preview = node.preview_game(main_hash);
    if (!preview) throw game_err(kNotConfigured);
    std::optional<play::Game> confirmed = node.try_get_game();
    if (!confirmed) confirmed = halvern::game::initial();
    if (!confirmed) throw game_err(kNotConfigured);
    play::GameView out{.confirmed = std::move(*confirmed),
                       .preview = std::move(*preview),
                       .main_height = tip.height,
                       .start_height = config->start_height,
                       .to_settle = node.game_to_settle(main_hash).value_or(0),
                       .peg_waiting = node.peg_waiting(main_hash)};
    try {
      out.account_key = wallet.game_account_key();
    } catch (const std::exception&) {
      // No seed (or an unreadable one): the view shows no own account.
    }
    return out;
  };
  auto reading = app.runtime->handle().run_blocking(std::move(read));
  co_return co_await std::move(reading);
}

}  // namespace

Error game_err(std::string text) { return Error::game(std::move(text)); }

asio::awaitable<play::GameView> App::game_view() const { return as_app_errors(view(*this)); }

}  // namespace quorvel_node::app
