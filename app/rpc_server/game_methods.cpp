// The game methods. The reads (`game_state`, `game_account`) and `game_fund` run in the
// request's task; the moves, the deposit and the own account run as jobs on App's pinned pool.
#include <nlohmann/json.hpp>

#include "app/play/game_view.hpp"
#include "app/play/move.hpp"
#include "app/rpc_server/game_json.hpp"
#include "app/rpc_server/jobs.hpp"
#include "app/rpc_server/server_impl.hpp"
#include "platform/bitcoin/hex.hpp"
#include "platform/error/nest.hpp"
#include "quorvel-core/entry.hpp"

namespace quorvel_node::rpc_server {

namespace {

// Used by GameFund alone, when the request names no fee.
constexpr uint64_t kDefaultFundFeeSats = 1'000;
// Shared by GameAccount and GameFund, so a wrong length and a bad digit read the same to the
// caller.
constexpr std::string_view kBadKey = "an account key is 64 hex characters";

// The game view, or none when it cannot be had (its error is dropped).
awaitable<std::optional<play::GameView>> try_game_view(const app::App& app) {
  // Only platform::Error is swallowed; other exceptions still end the call.
  std::optional<play::GameView> view;
  try {
    auto op = app.game_view();
    view = co_await std::move(op);
  } catch (const platform::Error&) {
  }
  co_return view;
}

// The confirmed game: the stored one at the tip, else the initial game; none while the game is
// not configured. Throws the node's error.
std::optional<Game> confirmed_game(const app::App& app) {
  std::optional<Game> game = app.node->try_get_game();
  if (!game) game = halvern::game::initial();
  return game;
}

nlohmann::json account_view_json(const std::optional<play::AccountView>& view) {
  // An absent account is shown with the values of a default AccountView, so the object keeps its
  // members, unlike account_json, which answers null.
  play::AccountView account = view.value_or(play::AccountView{});
  return {{"balance_sats", account.balance_sats}, {"keys", account.keys}, {"nonce", account.nonce}};
}

// Jobs hold their App clone behind a shared pointer (see production_methods.cpp).
awaitable<api::JsonValue> my_account_job(std::shared_ptr<const app::App> app) {
  // The wallet's own error, not wrapped in an App error.
  XOnlyKey key = app->wallet.game_account_key();
  // The key was fetched first, so a wallet failure ends the job before any view is asked for.
  // Unlike try_game_view, an error from the view is passed on here: this answer has no form
  // without one.
  auto op = app->game_view();
  play::GameView view = co_await std::move(op);
  nlohmann::json out = account_view_json(view.confirmed_account());
  std::string hex = platform::bitcoin::hex_encode(key);
  out["key"] = hex;
  out["address"] = "qrvl:" + hex;
  out["preview"] = account_view_json(view.account());
  co_return api::JsonValue{out.dump()};
}

awaitable<api::JsonValue> buy_job(std::shared_ptr<const app::App> app, uint16_t keys, std::optional<uint64_t> max_price,
                                  std::optional<uint64_t> fee, bool post) {
  // `post` picks the App call: GameBuy passes true and GameSignBuy false. The fee is handed on
  // only to game_buy; the other branch ignores it.
  auto op = post ? app->game_buy(keys, max_price, fee) : app->buy(keys, max_price, std::nullopt);
  play::Move move = co_await std::move(op);
  co_return api::JsonValue{play::to_json(move)};
}

awaitable<api::JsonValue> cashout_job(std::shared_ptr<const app::App> app, uint64_t amount, std::optional<ht::address::Address> dest,
                                      std::optional<uint64_t> fee, bool post) {
  // Only the chosen arm of the conditional is evaluated, so `dest` is moved once although it
  // appears in both.
  auto op = post ? app->game_cashout(amount, std::move(dest), fee) : app->cashout(amount, std::move(dest), std::nullopt);
  play::Move move = co_await std::move(op);
  co_return api::JsonValue{play::to_json(move)};
}

awaitable<std::string> deposit_job(std::shared_ptr<const app::App> app, uint64_t value, uint64_t fee) {
  // `app` is a by-value parameter kept in the coroutine's frame, so the App clone lives until the
  // awaited operation ends, even if the request has gone.
  auto op = app->game_deposit(value, fee);
  platform::bitcoin::Txid txid = co_await std::move(op);
  co_return txid.to_string();
}

}  // namespace

awaitable<api::JsonValue> NodeHandlers::handle(nm::GameState, api::NoParams) {
  // A view that can't be had only nulls the view's members, while an error from confirmed_game
  // fails the call. The two are read one after the other, not as one snapshot.
  std::optional<play::GameView> view = co_await try_game_view(app_);
  std::optional<Game> confirmed = confirmed_game(app_);
  if (!confirmed) co_return api::JsonValue{"null"};
  std::optional<ViewTerms> terms;
  if (view) terms = ViewTerms{std::move(view->preview), view->to_settle, view->peg_waiting};
  std::optional<std::size_t> mempool_txs;
  // The mempool count is optional as well: a platform::Error leaves it empty and the answer shows
  // null, which differs from a count of 0. The scan goes to the blocking pool because it fetches
  // every transaction just to count them.
  try {
    auto count = [node = app_.node] { return node->get_all_transactions().size(); };
    mempool_txs = co_await run_blocking_job(app_.runtime->handle(), std::move(count));
  } catch (const platform::Error&) {
  }
  co_return api::JsonValue{game_state_json(*confirmed, halvern::game::config(), terms, mempool_txs).dump()};
}

awaitable<api::JsonValue> NodeHandlers::handle(nm::GameAccount, nm::GameAccount::Params p) {
  XOnlyKey key;
  // The key is checked before any game is read, so a malformed key is an error even while the game
  // is not configured, when a good key would get null.
  try {
    key = platform::bitcoin::parse_hex32(p.account_key);
  } catch (const platform::Error&) {
    throw MethodError(std::string(kBadKey));
  }
  std::optional<play::GameView> view = co_await try_game_view(app_);
  std::optional<Game> confirmed = confirmed_game(app_);
  if (!confirmed) co_return api::JsonValue{"null"};
  std::optional<Game> preview;
  // Without a view `preview` stays empty, and game_account_json then answers from the confirmed
  // game alone.
  if (view) preview = std::move(view->preview);
  co_return api::JsonValue{game_account_json(*confirmed, preview, key).dump()};
}

awaitable<api::JsonValue> FullHandlers::handle(wm::GameMyAccount, api::NoParams) {
  // Copies App onto the heap for the job, which may run on after this handler and its `app_` are
  // out of use.
  auto job = my_account_job(std::make_shared<const app::App>(app_));
  co_return co_await run_job(app_.local_pool->executor(), std::move(job));
}

awaitable<api::JsonValue> FullHandlers::handle(wm::GameBuy, wm::GameBuy::Params p) {
  // Fee and price limit are passed on as optionals, so an absent value reaches App as absent and
  // no default is filled in here.
  auto job = buy_job(std::make_shared<const app::App>(app_), p.keys, p.max_price_sats, p.fee_sats, true);
  co_return co_await run_job(app_.local_pool->executor(), std::move(job));
}

awaitable<api::JsonValue> FullHandlers::handle(wm::GameCashout, wm::GameCashout::Params p) {
  auto job = cashout_job(std::make_shared<const app::App>(app_), p.amount_sats, std::move(p.dest), p.fee_sats, true);
  co_return co_await run_job(app_.local_pool->executor(), std::move(job));
}

awaitable<api::JsonValue> FullHandlers::handle(wm::GameSignBuy, wm::GameSignBuy::Params p) {
  // The signing variant has no fee to give, hence the nullopt; buy_job does not read it when
  // `post` is false.
  auto job = buy_job(std::make_shared<const app::App>(app_), p.keys, p.max_price_sats, std::nullopt, false);
  co_return co_await run_job(app_.local_pool->executor(), std::move(job));
}

awaitable<api::JsonValue> FullHandlers::handle(wm::GameSignCashout, wm::GameSignCashout::Params p) {
  auto job = cashout_job(std::make_shared<const app::App>(app_), p.amount_sats, std::move(p.dest), std::nullopt, false);
  co_return co_await run_job(app_.local_pool->executor(), std::move(job));
}

awaitable<std::string> FullHandlers::handle(wm::GameDeposit, wm::GameDeposit::Params p) {
  // Amounts are passed on unchecked by this handler; an error from App comes back through run_job.
  auto job = deposit_job(std::make_shared<const app::App>(app_), p.value_sats, p.fee_sats);
  co_return co_await run_job(app_.local_pool->executor(), std::move(job));
}

// Settles the receiving key, builds the transaction on the blocking pool, then signs and sends it
// from the request's task. The checks come first, so a rejected request never reaches the build
// step.
awaitable<ht::hashes::Txid> FullHandlers::handle(wm::GameFund, wm::GameFund::Params p) {
  XOnlyKey key{};
  if (p.account) {
    std::vector<uint8_t> bytes;
    try {
      // Decodes only a string of 64 characters. Any other length, like a bad digit, leaves `bytes`
      // empty, and the size test below turns both into the one error.
      if (p.account->size() == 64) bytes = platform::bitcoin::hex_decode(*p.account);
    } catch (const platform::Error&) {
    }
    if (bytes.size() != key.size()) throw MethodError(std::string(kBadKey));
    std::copy(bytes.begin(), bytes.end(), key.begin());
    // Comes after the key check, so a bad key with amount 0 is reported as a bad key. In the other
    // branch the same check runs before the wallet is asked for its key.
    if (p.amount_sats == 0) throw app::Error::game("the amount must be above zero");
  } else {
    if (p.amount_sats == 0) throw app::Error::game("the amount must be above zero");
    key = platform::converted<halvern::wallet::Error>([&] { return app_.wallet.game_account_key(); },
                                                     app::Error::wallet);
  }
  // Sends the key through its textual form and back. A null result compares unequal to `key`, so
  // one test covers both a refused key and a changed one; 64 valid hex digits alone are not
  // enough.
  std::optional<XOnlyKey> player = quorvel_core::entry::deposit_player("qrvl:" + platform::bitcoin::hex_encode(key));
  if (player != key) throw app::Error::game("not a valid account key");
  // Captures the node, a wallet copy and plain values rather than `this`, as the job can outlive
  // the handler. The accumulator is read in the same job, just before the transaction is built on
  // it.
  auto build = [node = app_.node, wallet = app_.wallet, key, amount = p.amount_sats,
                fee = p.fee_sats.value_or(kDefaultFundFeeSats)] {
    ht::Accumulator accumulator =
        platform::converted<halvern::node::Error>([&] { return node->get_tip_accumulator(); }, app::Error::node);
    return platform::converted<halvern::wallet::Error>(
        [&] { return wallet.create_game_fund(accumulator, key, amount, fee); }, app::Error::wallet);
  };
  ht::transaction::Transaction transaction = co_await run_blocking_job(app_.runtime->handle(), std::move(build));
  // Taken before the transaction is moved into sign_and_send. It is answered only if sending
  // succeeds; otherwise the error goes to the caller.
  ht::hashes::Txid txid = transaction.txid();
  auto send = app_.sign_and_send(std::move(transaction));
  co_await std::move(send);
  co_return txid;
}

}  // namespace quorvel_node::rpc_server
