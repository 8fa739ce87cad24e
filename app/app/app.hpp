// The application handle: the node, the wallet, the enforcer's wallet client with the miner,
// the cache of the wallet's unspent outputs and the task that keeps wallet and cache in step
// with the chain, the run time and the pinned-task pool. Program entry creates one `App`; the
// RPC server and the window hold copies. A copy is cheap and shares every field with the
// original; the refresh task is aborted when the last copy goes.
//
// The last copy must be released on a thread of ours outside the run time (not one of its
// workers, not the pinned thread, not a gRPC callback thread): releasing it joins the run
// time's and the pinned pool's threads.
//
// Node and wallet writes run on the run time's blocking pool; the operations are coroutines
// that any task may await (on a worker or the pinned thread), and deposit_blocking is the one
// form for threads outside the run time.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>

#include "app/app/block_template.hpp"
#include "app/app/error.hpp"
#include "app/play/game_view.hpp"
#include "app/play/move.hpp"
#include "lib/miner/miner.hpp"
#include "lib/node/node.hpp"
#include "lib/types/proto/mainchain/client.hpp"
#include "lib/wallet/wallet.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/sync.hpp"
#include "platform/async/time.hpp"
#include "platform/bitcoin/address.hpp"
#include "types/address.hpp"
#include "types/hashes.hpp"
#include "types/transaction.hpp"

namespace quorvel_node::app {

namespace proto = halvern::types::proto::mainchain;
using halvern::node::Node;
using halvern::wallet::Wallet;
using halvern_types::hashes::Txid;
using halvern_types::transaction::Authorized;
using halvern_types::transaction::Transaction;
using MainTxid = proto::MainTxid;

// What `App::create` is built from; program entry fills it from the configuration.
struct Settings {
  // The wallet's store is `wallet_dir / "wallet.mdb"`.
  std::filesystem::path wallet_dir;
  // A file holding a BIP39 phrase to seed the wallet with.
  std::optional<std::filesystem::path> mnemonic_seed_phrase_path;
  // The enforcer's gRPC server, "http://host:port" or "https://host[:port]".
  std::string mainchain_grpc_url;
  halvern::node::Settings node;
  // Run-time threads: 0 means one per hardware thread.
  std::size_t worker_threads = 0;
  std::size_t blocking_threads = 64;
  // The clock of every wait below (tests drive it by hand).
  std::shared_ptr<platform::async::Clock> clock = platform::async::steady_clock();
  // The pause between two rounds of probing the enforcer's services.
  platform::async::Duration probe_retry_interval = std::chrono::seconds(5);
  // The bound on every enforcer call the application makes.
  platform::async::Duration enforcer_call_timeout = std::chrono::seconds(120);
  // The miner's waits on the enforcer.
  halvern::miner::MinerTiming miner_timing;
  // Tests only: runs at the start of every wallet refresh; an exception it throws fails that
  // refresh.
  std::function<void()> refresh_hook;
};

// Which optional enforcer services serve.
struct ProtoSupport {
  bool has_block_producer_service = false;
  bool has_mining_service = false;
  bool has_wallet_service = false;
  friend bool operator==(const ProtoSupport&, const ProtoSupport&) = default;
};

// The wallet's unspent outputs as the application shows them. A refresh holds the write lock
// from its start to its end; readers take the shared lock for one look.
struct UtxoCache {
  mutable std::shared_mutex mutex;
  halvern::wallet::Utxos utxos;
};

// The last game entry nonce this node used.
struct LastGameNonce {
  std::mutex mutex;
  std::uint64_t value = 0;
};

// The waits of App's operations, taken from Settings at creation.
struct Timing {
  std::shared_ptr<platform::async::Clock> clock = platform::async::steady_clock();
  platform::async::Duration enforcer_call_timeout = std::chrono::seconds(120);
  platform::async::Duration probe_retry_interval = std::chrono::seconds(5);
  std::function<void()> refresh_hook;
};

// The refresh task's handle, shared by every App copy. Releasing it (the last copy going)
// aborts the task and waits until it has ended, so that the task's references to the node and
// the wallet are gone before the App's own are released.
class RefreshTask {
 public:
  struct Ended {
    std::mutex mutex;
    std::condition_variable cv;
    bool ended = false;
  };
  RefreshTask(platform::async::TaskHandle handle, std::shared_ptr<Ended> ended)
      : handle_(std::move(handle)), ended_(std::move(ended)) {}
  RefreshTask(RefreshTask&&) noexcept = default;
  RefreshTask& operator=(RefreshTask&&) noexcept = delete;
  ~RefreshTask();
  bool is_finished() const { return handle_.is_finished(); }

 private:
  platform::async::TaskHandle handle_;
  std::shared_ptr<Ended> ended_;
};

// The refresh itself: brings the wallet's outputs in step with the chain state (new outputs
// paid to wallet addresses, spent ones moved with their in-points, ones the chain no longer
// knows removed), then replaces `cache` with the wallet's unspent outputs minus those spent by
// pooled transactions. Blocks on LMDB: run it where blocking is allowed, holding the cache's
// write lock. Throws Error (Wallet, Node); a failure leaves `cache` as it was.
void update(const Node& node, halvern::wallet::Utxos& cache, const Wallet& wallet, const Timing& timing);

class App {
 public:
  // Builds the run time, opens the wallet (seeded from the mnemonic file when one is set),
  // probes the enforcer until its validator service serves (retrying every
  // `probe_retry_interval`), creates the enforcer clients and, with the wallet service, the
  // miner, starts the pinned pool and the node, fills the UTXO cache and spawns the refresh
  // task. Blocks the calling thread (never a run-time thread) for the probe; a stop requested
  // through `stop` ends that wait with Io. Throws Error: Io (run time, mnemonic file, stop),
  // Wallet, VeskMainchain (a URL the channel refuses), Miner, Node.
  static App create(Settings settings, std::stop_token stop = {});

  App(const App&) = default;
  App(App&&) noexcept = default;
  App& operator=(const App&) = default;
  App& operator=(App&&) noexcept = default;
  // The last copy aborts the refresh task first, then releases the fields from `node` to
  // `local_pool`.
  ~App();

  // ---- Enforcer service probing (probe.cpp) ----

  // Whether the health service reports `service` as serving; WARN "Expected status Serving for
  // {}, got {}" for any other status, false without a line for NotFound. Throws the client's
  // error for any other failed call, TimedOut after `timing.enforcer_call_timeout`.
  static boost::asio::awaitable<bool> check_status_serving(proto::Channel channel, std::string service,
                                                           Timing timing);
  // One round over the four services; the validator service must serve (else an Aborted
  // status "{} is not supported in mainchain client"). Throws as check_status_serving.
  static boost::asio::awaitable<ProtoSupport> check_proto_support(proto::Channel channel, Timing timing);
  // Rounds until one succeeds, WARN "Waiting for VESK mainchain service(s)" with `url` (its
  // userinfo hidden) and `status` before each pause of `timing.probe_retry_interval`. Fails
  // only when cancelled.
  static boost::asio::awaitable<ProtoSupport> wait_for_proto_support(proto::Channel channel, std::string url,
                                                                     Timing timing);

  // ---- Wallet refresh and submission (refresh.cpp) ----

  // Runs `update` under the cache's write lock on the blocking pool. Throws Error.
  boost::asio::awaitable<void> update() const;
  // Signs `transaction` with the wallet (Wallet), submits it to the node (Node; nothing else
  // happens then) and refreshes; returns its txid. A failed refresh after the submission is
  // logged at WARN and the txid is still returned.
  boost::asio::awaitable<Txid> sign_and_send(Transaction transaction) const;
  // Submits the signed `transaction` (its proof refreshed in place; it must outlive the wait)
  // and refreshes, as sign_and_send does after signing.
  boost::asio::awaitable<Txid> submit_transaction(Authorized<Transaction>& transaction) const;
  // The refresh task's body: one refresh per item of the chain state's change stream, a failed
  // one logged at WARN "Failed to update wallet: {}"; ends when the stream ends.
  static boost::asio::awaitable<void> task(std::shared_ptr<Node> node, std::shared_ptr<UtxoCache> cache,
                                           Wallet wallet, platform::async::Handle rt, Timing timing);
  // Spawns `task` on `rt`; an error it ends with is logged at ERROR.
  static RefreshTask spawn_task(std::shared_ptr<Node> node, std::shared_ptr<UtxoCache> cache,
                                                Wallet wallet, platform::async::Handle rt, Timing timing);

  // ---- Mainchain wallet operations (mainchain_wallet.cpp) ----
  // Each enforcer call is bounded by `enforcer_call_timeout`; an expiry is VeskMainchain over
  // "deadline has elapsed", and the miner's lock is free again.

  // A new address of the enforcer's wallet, valid for the network the enforcer reports, under
  // the miner's write lock. NoVeskMainchainWalletClient without a miner (no call made);
  // VeskMainchain for a failed call, an unknown network, or an address of another network
  // (its cause an InvalidFieldValue naming `address`).
  boost::asio::awaitable<platform::bitcoin::Address> get_new_main_address() const;
  // A deposit of `value_sats` (paying `fee_sats` on L1) to the sidechain `address`, made by the
  // enforcer's wallet under the miner's write lock; the L1 txid. Errors as above.
  boost::asio::awaitable<MainTxid> deposit(halvern_types::address::Address address, std::uint64_t value_sats,
                                           std::uint64_t fee_sats) const;
  // deposit, with the calling thread (outside the run time) blocked until it ends.
  MainTxid deposit_blocking(halvern_types::address::Address address, std::uint64_t value_sats,
                            std::uint64_t fee_sats) const;
  // A deposit to this node's game account ("qrvl:" and its 64-digit key), without the miner's
  // lock. Wallet (no game key, checked first), NoVeskMainchainWalletClient, VeskMainchain.
  boost::asio::awaitable<MainTxid> game_deposit(std::uint64_t value_sats, std::uint64_t fee_sats) const;

  // ---- Block template and block production (block_template.cpp, mine.cpp) ----

  // The block this node would produce next on the enforcer's L1 tip, offering `bid` as
  // template_bid decides. It stores nothing but the selection's mempool clean-up, the L1 tip's
  // ancestry and a receive address the wallet may hand out. Throws Error: VeskMainchain (the
  // L1 tip), Node, RequestMainchainAncestorInfos (no block information for the L1 tip),
  // Wallet (no receive address; no producer: neither a configured producer key nor a seed),
  // ComputeMerkleRoot, Utreexo.
  boost::asio::awaitable<BlockTemplate> build_block_template(std::optional<std::uint64_t> bid) const;
  // One round of blind merged mining under the miner's lock: the template, its BMM request
  // offering `fee`, the wait for the L1 block that decides it, the submission; then, the lock
  // released, a wallet refresh. Gives the new tip. Throws Error: NoVeskMainchainWalletClient
  // (no miner; nothing is done), the template's errors, Miner (the request or the wait failed),
  // Node (the submission failed), NoBlockProduced with the reason (after the refresh, whose
  // failure is then the error). Once the block was taken, a failed refresh is only a WARN.
  boost::asio::awaitable<MinedBlock> mine(std::optional<std::uint64_t> fee) const;
  // Submits a block whose BMM request the L1 block `main_hash` carries: true when it became the
  // tip (the wallet then refreshed; a failed refresh is only a WARN), false when not (no
  // refresh). Throws Error (Node).
  boost::asio::awaitable<bool> connect_block(halvern_types::block::Block block, proto::MainBlockHash main_hash) const;

  // ---- Game view and moves (game_view.cpp, game_moves.cpp) ----

  // The game at the sidechain tip and previewed at the enforcer's L1 tip. Throws Error: Game
  // ("the game is not configured", before any call; "the L1 tip is not available yet"),
  // VeskMainchain, Node.
  boost::asio::awaitable<play::GameView> game_view() const;
  // A buy of `keys` keys at no more than `max_price_sats` per key (default: default_max_price
  // of the preview), posted when `post` is present, else kept. Throws Error: Game (the
  // refusals), NoVeskMainchainWalletClient (posting without the enforcer's wallet, before
  // anything else), Wallet (no game key), the view's and post_entry's errors.
  boost::asio::awaitable<play::Move> buy(std::uint16_t keys, std::optional<std::uint64_t> max_price_sats,
                                         std::optional<play::Post> post) const;
  // A cash-out of `amount_sats` (0: the whole balance) to `dest`, by default a new address of
  // the wallet (stored, also when the move then fails). Errors as for buy.
  boost::asio::awaitable<play::Move> cashout(std::uint64_t amount_sats, std::optional<play::Address> dest,
                                             std::optional<play::Post> post) const;
  // buy and cashout, posted on L1 paying `fee_sats` (default 1,000 sats).
  boost::asio::awaitable<play::Move> game_buy(std::uint16_t keys, std::optional<std::uint64_t> max_price_sats,
                                              std::optional<std::uint64_t> fee_sats) const;
  boost::asio::awaitable<play::Move> game_cashout(std::uint64_t amount_sats, std::optional<play::Address> dest,
                                                  std::optional<std::uint64_t> fee_sats) const;
  // Keeps the entry (its payload as hex; cannot fail) or posts it (post_entry).
  boost::asio::awaitable<play::Posted> post_or_keep(std::optional<play::Post> post,
                                                    quorvel_core::entry::Entry entry) const;
  // Sends the entry's payload in the OP_RETURN output of one transaction of the enforcer's
  // wallet, which pays `fee_sats` (default 1,000); once, bounded; the L1 txid. Throws Error:
  // NoVeskMainchainWalletClient, VeskMainchain.
  boost::asio::awaitable<MainTxid> post_entry(quorvel_core::entry::Entry entry,
                                              std::optional<std::uint64_t> fee_sats) const;
  // Draws the next entry nonce: above the last one drawn and above the account's applied nonce.
  std::uint64_t next_game_nonce(const std::optional<play::AccountView>& account) const;

  // Fields, last to first: members are destroyed in reverse order of declaration, so this
  // order releases `node` first and `local_pool` last. Every field is a shared handle.
  std::shared_ptr<platform::async::PinnedPool> local_pool;
  std::shared_ptr<platform::async::Runtime> runtime;
  std::shared_ptr<RefreshTask> task_handle;
  std::shared_ptr<UtxoCache> utxos;
  std::shared_ptr<LastGameNonce> last_game_nonce;
  std::optional<proto::WalletClient> mainchain_wallet;
  // Present exactly when `mainchain_wallet` is.
  std::shared_ptr<platform::async::RwLock<halvern::miner::Miner>> miner;
  Wallet wallet;
  std::shared_ptr<Node> node;
  Timing timing;

 private:
  App(std::shared_ptr<Node> node, Wallet wallet, std::shared_ptr<platform::async::RwLock<halvern::miner::Miner>> miner,
      std::optional<proto::WalletClient> mainchain_wallet, std::shared_ptr<UtxoCache> utxos,
      std::shared_ptr<RefreshTask> task_handle, std::shared_ptr<platform::async::Runtime> runtime,
      std::shared_ptr<platform::async::PinnedPool> local_pool, Timing timing);
};

// The application's log target.
inline constexpr const char* kLogTarget = "quorvel_node::app";

// The Game variant carrying `text`: a game refusal.
Error game_err(std::string text);

}  // namespace quorvel_node::app
