// The node's own game moves: a buy of keys or a cash-out, checked against a fresh game view,
// signed with the wallet's game key pair and posted on L1 through the enforcer's wallet or kept
// for the caller to post.

#include "app/app/app.hpp"
#include "app/app/app_errors.hpp"
#include "app/app/enforcer_call.hpp"
#include "lib/game/config.hpp"
#include "types/sidechain.hpp"
#include "types/util/hexstr.hpp"

namespace quorvel_node::app {

namespace asio = boost::asio;
using quorvel_core::entry::Domain;
using quorvel_core::entry::Entry;
using quorvel_core::entry::KeyPair;

namespace {

// Turns the answer of a check into control flow: no value means that the move may go on, a text is
// the reason and becomes the message of a Game error.
void refuse_if(const std::optional<std::string>& refusal) {
  if (refusal) throw game_err(*refusal);
}

// What entries of the configured game are signed for.
Domain game_domain() {
  const halvern::game::Config* config = halvern::game::config();
  if (!config) throw game_err("the game is not configured");
  return Domain{.anchor = config->anchor.bytes(), .slot = halvern_types::kSidechainSlot};
}

// Derives the key pair in a blocking job, so the coroutine waits without holding up its thread.
// The job owns a copy of the wallet handle and does not touch `app`.
asio::awaitable<KeyPair> game_keypair(const App& app) {
  // The job lets go of the wallet when its body ends, before its waiter resumes.
  auto derive = [wallet = app.wallet]() mutable {
    // The move needs the lambda to be `mutable`: a const capture would only be copied, and the job
    // object would keep its own handle after the body ends.
    const Wallet held = std::move(wallet);
    return held.game_keypair();
  };
  auto deriving = app.runtime->handle().run_blocking(std::move(derive));
  co_return co_await std::move(deriving);
}

// Makes a purchase in a fixed order: checks that need no game view, then the key pair, the view,
// the checks against it, and last the nonce, the signature and the posting. A refused purchase
// thus uses up no nonce. `app` is held by reference and has to outlive the coroutine.
asio::awaitable<play::Move> buy_keys(const App& app, uint16_t keys, std::optional<uint64_t> max_price,
                                     std::optional<play::Post> post) {
  refuse_if(play::refuse_buy_keys(keys));
  // A wallet client is needed only for posting. Testing for it here stops the move before a key is
  // derived or a nonce taken.
  if (post && !app.mainchain_wallet) throw Error::no_vesk_mainchain_wallet_client();
  auto keys_of = game_keypair(app);
  const KeyPair keypair = co_await std::move(keys_of);
  auto viewing = app.game_view();
  const play::GameView view = co_await std::move(viewing);
  const play::Game& game = view.preview;
  refuse_if(play::refuse_not_open(view.main_height, view.start_height));
  // The limit is signed into the entry. Without one from the caller it is derived from the
  // previewed game, and either way it is checked against the current price first.
  const uint64_t limit = max_price ? *max_price : play::default_max_price(game);
  refuse_if(play::refuse_price(game.price, limit));
  const std::optional<play::AccountView> account = view.account();
  // A key without an account in the view counts as a balance of 0 and goes through the same check.
  refuse_if(play::refuse_buy_balance(account ? account->balance_sats : 0, keys, game.price));
  const Domain domain = game_domain();
  // From here on the nonce is spent: nothing puts it back if signing or posting fails.
  const uint64_t nonce = app.next_game_nonce(account);
  const uint32_t expires = play::expiry(game.clock, play::kBuyExpiry);
  const Entry entry = Entry::buy(keypair, domain, game.round, keys, limit, nonce, expires);
  auto posting = app.post_or_keep(post, entry);
  play::Posted posted = co_await std::move(posting);
  // Only one of `txid` and `entry` is filled by post_or_keep, depending on whether the entry was
  // posted or kept.
  co_return play::Move{.txid = posted.txid,
                       .entry = std::move(posted.entry),
                       .round = game.round,
                       .nonce = nonce,
                       .expires = expires,
                       .keys = keys,
                       .max_price_sats = limit};
}

// Takes the same path as buy_keys, but without the checks on the open game and the price, so a
// cash-out is not refused here for either.
asio::awaitable<play::Move> cash_out(const App& app, uint64_t amount, std::optional<play::Address> dest,
                                     std::optional<play::Post> post) {
  if (post && !app.mainchain_wallet) throw Error::no_vesk_mainchain_wallet_client();
  auto keys_of = game_keypair(app);
  const KeyPair keypair = co_await std::move(keys_of);
  auto viewing = app.game_view();
  const play::GameView view = co_await std::move(viewing);
  const play::Game& game = view.preview;
  const std::optional<play::AccountView> account = view.account();
  refuse_if(play::refuse_cashout_balance(account ? account->balance_sats : 0, amount));
  // The wallet makes a new address only after the balance check, so a refused cash-out does not
  // use one up.
  if (!dest) {
    auto derive = [wallet = app.wallet]() mutable {
      const Wallet held = std::move(wallet);
      return held.get_new_address();
    };
    auto deriving = app.runtime->handle().run_blocking(std::move(derive));
    dest = co_await std::move(deriving);
  }
  const Domain domain = game_domain();
  const uint64_t nonce = app.next_game_nonce(account);
  const uint32_t expires = play::expiry(game.clock, play::kCashoutExpiry);
  const Entry entry = Entry::cashout(keypair, domain, amount, dest->bytes(), nonce, expires);
  auto posting = app.post_or_keep(post, entry);
  play::Posted posted = co_await std::move(posting);
  co_return play::Move{.txid = posted.txid,
                       .entry = std::move(posted.entry),
                       .round = game.round,
                       .nonce = nonce,
                       .expires = expires,
                       .amount_sats = amount,
                       .dest = *dest};
}

// Tests for the wallet client again, because post_entry can be reached without going through a
// move. The client copy and the encoded payload are locals of the coroutine and so live until the
// call has ended.
asio::awaitable<MainTxid> send_entry(const App& app, Entry entry, std::optional<uint64_t> fee_sats) {
  if (!app.mainchain_wallet) throw Error::no_vesk_mainchain_wallet_client();
  const proto::WalletClient client = *app.mainchain_wallet;
  const auto payload = entry.encode();
  // The enforcer's wallet may have sent the transaction when the answer does not come in time.
  auto send = bounded_enforcer_call(app.timing, client.send_transaction(payload, fee_sats.value_or(play::kDefaultEntryFeeSats)),
                                    Expiry::OutcomeUnknown);
  co_return co_await std::move(send);
}

}  // namespace

asio::awaitable<play::Move> App::buy(uint16_t keys, std::optional<uint64_t> max_price_sats,
                                     std::optional<play::Post> post) const {
  // No waiting happens in this function. The coroutine takes its other arguments by value, so only
  // this App has to stay alive until it finishes.
  return as_app_errors(buy_keys(*this, keys, max_price_sats, post));
}

asio::awaitable<play::Move> App::cashout(uint64_t amount_sats, std::optional<play::Address> dest,
                                         std::optional<play::Post> post) const {
  return as_app_errors(cash_out(*this, amount_sats, std::move(dest), post));
}

asio::awaitable<play::Move> App::game_buy(uint16_t keys, std::optional<uint64_t> max_price_sats,
                                          std::optional<uint64_t> fee_sats) const {
  // A Post is passed even when `fee_sats` is empty, so the entry is still posted, with the default
  // fee. Only an empty `post` keeps it back.
  return buy(keys, max_price_sats, play::Post{fee_sats});
}

asio::awaitable<play::Move> App::game_cashout(uint64_t amount_sats, std::optional<play::Address> dest,
                                              std::optional<uint64_t> fee_sats) const {
  return cashout(amount_sats, std::move(dest), play::Post{fee_sats});
}

// Without `post` nothing is sent: the signed entry comes back as hex for the caller. With it the
// entry goes to L1 and the transaction id comes back.
asio::awaitable<play::Posted> App::post_or_keep(std::optional<play::Post> post, Entry entry) const {
  if (!post) {
    const auto payload = entry.encode();
    co_return play::Posted{.entry = halvern_types::util::to_hex(payload)};
  }
  auto posting = post_entry(std::move(entry), post->fee_sats);
  co_return play::Posted{.txid = co_await std::move(posting)};
}

asio::awaitable<MainTxid> App::post_entry(Entry entry, std::optional<uint64_t> fee_sats) const {
  return as_app_errors(send_entry(*this, std::move(entry), fee_sats));
}

// Reads and stores the last nonce under one lock, so each move builds on the one handed out before
// it, even when the account in its view does not show that earlier move yet.
uint64_t App::next_game_nonce(const std::optional<play::AccountView>& account) const {
  const std::lock_guard lock(last_game_nonce->mutex);
  last_game_nonce->value = play::next_nonce(last_game_nonce->value, account);
  return last_game_nonce->value;
}

}  // namespace quorvel_node::app
