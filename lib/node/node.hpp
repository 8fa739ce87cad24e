// The node facade: the one way the application, the RPC server and the window reach the
// sidechain node. `Node::create` opens the node's LMDB environment under the data directory with
// the chain state, the block archive and the mempool in it, and starts the node's long-running
// tasks; the operations read (queries.cpp), change (mutations.cpp) or submit blocks
// (submit_block.cpp). Every failure is a node `Error` (error.hpp).
//
// Each read opens its own short read transaction and each change its own write transaction,
// committed once at its end, so a failure stores nothing of that call. The synchronous
// operations block on LMDB (a write waits for the environment's single writer): async callers
// run them on the blocking pool. `Node` itself is never copied; it is shared behind a pointer.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "lib/archive/archive.hpp"
#include "lib/game/progression.hpp"
#include "lib/mempool/mempool.hpp"
#include "lib/net/net.hpp"
#include "lib/node/error.hpp"
#include "lib/node/mainchain_task/handle.hpp"
#include "lib/node/net_task/net_task.hpp"
#include "lib/state/state.hpp"
#include "lib/types/proto/mainchain/client.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/sync.hpp"
#include "platform/async/time.hpp"
#include "platform/frost/frost.hpp"
#include "platform/lmdb/lmdb.hpp"
#include "types/block.hpp"
#include "types/block_index.hpp"
#include "types/mainchain_sync.hpp"
#include "types/net/peer.hpp"
#include "types/network.hpp"
#include "types/state.hpp"
#include "types/transaction.hpp"
#include "types/withdrawal_bundle.hpp"
#include "types/withdrawal_bundle_status.hpp"

namespace halvern::node {

using halvern_types::Accumulator;
using halvern_types::BlockIndexEvents;
using halvern_types::WithdrawalBundle;
using halvern_types::WithdrawalBundleStatus;
using halvern_types::address::Address;
using halvern_types::block::Header;
using halvern_types::block::body::Body;
using halvern_types::hashes::BlockHash;
using halvern_types::hashes::M6id;
using halvern_types::hashes::Txid;
using halvern_types::state::WithdrawalBundleInfo;
using halvern_types::transaction::Authorized;
using halvern_types::transaction::FilledTransaction;
using halvern_types::transaction::Output;
using halvern_types::transaction::SpentOutput;
using halvern_types::transaction::Transaction;
using halvern_types::transaction::outpoint::OutPoint;
using MainBlockHash = platform::bitcoin::BlockHash;
using quorvel_core::game::Game;

// The node environment's settings. 128 GiB of map, exactly the 38 databases of the stores (chain
// state 13, mempool 3, archive 20, peer list 2), no syncs, a writable map flushed
// asynchronously, no read-ahead, read transactions free to cross threads, files mode 0600. The
// reader table holds 1,024 readers: every peer connection, RPC call and task may hold a short
// read transaction at once, far beyond LMDB's default of 126.
inline constexpr uint64_t kMapSize = uint64_t{1} << 37;
inline constexpr unsigned kMaxDbs = 38;
inline constexpr unsigned kMaxReaders = 1024;
inline constexpr unsigned kEnvFlags = platform::lmdb::env_flags::kNoSync | platform::lmdb::env_flags::kNoMetaSync |
                                      platform::lmdb::env_flags::kWriteMap | platform::lmdb::env_flags::kMapAsync |
                                      platform::lmdb::env_flags::kNoReadAhead | platform::lmdb::env_flags::kNoTls;
inline constexpr unsigned kFileMode = 0600;

// What the node is built from, besides its clients.
struct Settings {
  std::filesystem::path data_dir;
  // The peer network's listening address.
  halvern_types::net::peer::SocketAddr net_addr;
  // Peers to store and dial at start-up.
  std::vector<halvern_types::net::peer::Address> add_peers;
  // The host names the peer network's certificate names.
  std::set<std::string> server_names;
  std::optional<std::array<uint8_t, 4>> network_magic;
  halvern_types::Network network = halvern_types::Network::Regtest;
  // How the mainchain task paces its retries (tests shorten them). Its clock and
  // `enforcer_call_timeout` also bound the node's own enforcer call, the bundle proposal.
  mainchain_task::Timing mainchain_timing;
  // The peer network's bounds and pacing beyond the node's options (tests shorten them).
  net::Settings net;
  // The net task's reconnect and redial pauses (tests shorten them).
  net_task::Timing net_task_timing;
  // How long a submitted block waits for the mainchain task to follow its L1 block.
  platform::async::Duration follow_wait = std::chrono::seconds(10);
};

// The block-producer client behind its async mutex; only one proposal is in flight at a time.
using SharedBlockProducer = std::shared_ptr<platform::async::Mutex<types::proto::mainchain::BlockProducerClient>>;

// The current chain's inclusion of a transaction, or the mempool's copy (no block).
using FoundTransaction = std::pair<Transaction, std::optional<BlockHash>>;

class Node {
 public:
  // Creates `<data_dir>/data.mdb` with its parents (Io), opens the environment there (DbEnv), the
  // chain state (State), the archive (Archive) and the mempool (MemPool), starts the mainchain
  // task on `rt`, draws the 32-byte batch-check key from `random` (it is never logged or shown)
  // and builds the peer network (Net), then starts the net task. A failure returns at once and
  // stops whatever was started before it. The tasks go to `rt`.
  static std::unique_ptr<Node> create(Settings settings, types::proto::mainchain::ValidatorClient validator,
                                      std::optional<types::proto::mainchain::BlockProducerClient> block_producer,
                                      platform::async::Handle rt,
                                      const platform::frost::RandomSource& random = platform::frost::os_random);
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  // Flushes the environment to disk (a failure is logged), then releases the parts in order;
  // the tasks are aborted through their handles. An abort reaches
  // its task through the run time, so a task may finish the step it is in after this returns.
  ~Node();

  const platform::lmdb::Env& env() const noexcept { return env_; }
  const archive::Archive& archive() const noexcept { return archive_; }
  const state::State& state() const noexcept { return state_; }
  const mempool::MemPool& mempool() const noexcept { return mempool_; }
  const net::Net& net() const noexcept { return net_; }
  const types::proto::mainchain::ValidatorClient& validator() const noexcept { return validator_; }
  bool has_block_producer() const noexcept { return block_producer_ != nullptr; }

  // --- Queries (queries.cpp): each in its own read transaction ---
  Header get_header(const BlockHash& block) const;  // Archive, also when not stored
  std::optional<Header> try_get_header(const BlockHash& block) const;
  Body get_body(const BlockHash& block) const;  // Archive, also when not stored
  std::optional<BlockHash> try_get_tip() const;
  std::optional<BlockHash> try_get_best_hash() const { return try_get_tip(); }
  std::optional<uint32_t> try_get_height() const;
  // The current chain's block at `height`: none without a tip or above the tip.
  std::optional<BlockHash> try_get_block_hash(uint32_t height) const;
  // The events recorded at the block's height. Archive when the block has no height;
  // NotInCurrentChain when the current chain holds another block (or none) there.
  BlockIndexEvents get_block_index_events(const BlockHash& block) const;
  std::map<OutPoint, Output> get_all_utxos() const;  // Db
  std::map<OutPoint, Output> get_utxos_by_addresses(const std::set<Address>& addresses) const;  // Db
  std::map<OutPoint, SpentOutput> get_stxos_by_addresses(const std::set<Address>& addresses) const;  // Db
  // The spent ones among `outpoints`, in their order (duplicates stay). Db.
  std::vector<std::pair<OutPoint, SpentOutput>> get_spent_utxos(std::span<const OutPoint> outpoints) const;
  Accumulator get_tip_accumulator() const;
  std::optional<Accumulator> try_get_accumulator(const BlockHash& block) const;
  // The mainchain blocks whose BMM of `block` is Verified, in no particular order.
  std::vector<MainBlockHash> get_bmm_inclusions(const BlockHash& block) const;
  MainBlockHash get_best_main_verification(const BlockHash& block) const;  // Archive when none
  // The bundle's information with its whole status history.
  std::optional<std::pair<WithdrawalBundleInfo, state::RollBack<WithdrawalBundleStatus>>> try_get_withdrawal_bundle(
      const M6id& m6id) const;
  // The same with only the latest status.
  std::optional<std::pair<WithdrawalBundleInfo, WithdrawalBundleStatus>> try_get_withdrawal_bundle_status(
      const M6id& m6id) const;
  // The pending bundle with the height of its latest status.
  std::optional<std::pair<WithdrawalBundle, uint32_t>> try_get_pending_withdrawal_bundle() const;
  // The pending bundle alone.
  std::optional<WithdrawalBundle> try_get_pending_withdrawal_bundle_only() const;
  std::optional<uint32_t> get_latest_failed_withdrawal_bundle_height() const;  // Db
  uint64_t get_sidechain_wealth() const;
  // The current chain's copy with its block, else the mempool's (without authorizations).
  std::optional<FoundTransaction> try_get_transaction(const Txid& txid) const;
  std::optional<Game> try_get_game() const;
  // The game reads of the progression over stored L1 data; Archive or State.
  std::optional<game::Advance> advance_game(const MainBlockHash& prev_main_hash,
                                            const std::optional<BlockHash>& prev_side_hash,
                                            std::span<const game::GameDeposit> game_deposits) const;
  std::optional<Game> preview_game(const MainBlockHash& main_block) const;
  uint32_t peg_waiting(const MainBlockHash& main_block) const;
  std::optional<uint32_t> game_to_settle(const MainBlockHash& main_block) const;
  std::vector<Authorized<Transaction>> get_all_transactions() const;
  // The connected and connecting peers; no transaction.
  std::vector<halvern_types::net::peer::Peer> get_active_peers() const { return net_.get_active_peers(); }
  // A copy of the mainchain task's progress; never fails.
  halvern_types::MainchainSyncProgress mainchain_sync_progress() const { return mainchain_task_.sync_progress(); }
  // The chain state's change stream: yields each time the tip record is written.
  platform::async::WatchReceiver watch_state() const { return state_.watch(); }

  // --- Mutations (mutations.cpp): each in its own write transaction ---
  // Refreshes the proof (in `transaction`, also when a later step fails), validates it, applies
  // the game's mempool rule, pools it, commits, then relays it to every connected peer.
  void submit_transaction(Authorized<Transaction>& transaction) const;
  void submit_transaction(Authorized<Transaction>&& transaction) const {
    Authorized<Transaction> owned = std::move(transaction);
    submit_transaction(owned);
  }
  // The block template's transactions: up to `limit` pooled ones in txid order that are valid
  // together on the tip (the others are deleted from the pool; game deposits wait while coin
  // deposits are not active at `main_block`), filled, with their total fee.
  std::pair<std::vector<Authorized<FilledTransaction>>, uint64_t> get_transactions(uint64_t limit,
                                                                                   const MainBlockHash& main_block) const;
  // Disconnects tips until the block has left the current chain (its parent, or no block,
  // becomes the tip) and marks it and its descendants invalid. Unknown blocks change nothing.
  // The net task is not told; no other tip is connected in the block's place, but every peer
  // connection judges its peer's next heartbeat again. A changed tip is flushed to disk before
  // it returns (DbWrite).
  void invalidate_block(const BlockHash& block) const;
  // Removes the transaction and every pooled one that spends its outputs.
  void remove_from_mempool(const Txid& txid) const;
  // Replaces the transaction's proof with one against the tip's accumulator; stores nothing.
  void regenerate_proof(Transaction& transaction) const;
  // Deletes the address from the known peers; whether it was stored. Its connection stays.
  bool forget_peer(const halvern_types::net::peer::Address& address) const;
  // Stores and dials the peer (nothing for one of this node's own addresses). Net, over
  // "failed to connect to peer (<address>)" and the reason.
  boost::asio::awaitable<void> connect_peer(halvern_types::net::peer::ResolvedAddress peer) const;

  // --- Block submission (submit_block.cpp) ---
  // Makes sure the mainchain block's ancestry is stored; false when the enforcer does not know it.
  boost::asio::awaitable<bool> request_mainchain_ancestor_infos(MainBlockHash main_block) const;
  // A locally produced block whose BMM request `main_block` carries: stores its mainchain
  // ancestry, header and body (each committed on its own) and hands it to the net task as a
  // candidate tip, once the mainchain task has followed the L1 to `main_block`'s height (or
  // `Settings::follow_wait` has passed). True exactly when the block is on the current chain
  // when it returns; false (logged, except for an L1 block the enforcer does not know) when its
  // parent header is missing, its BMM failed, an ancestor body is missing or it is not on the
  // current chain after the net task's decision. A pending withdrawal bundle is then
  // proposed to the enforcer; a failed proposal, or one unanswered after the enforcer call
  // time-out of `Settings::mainchain_timing`, is logged at WARN and the result stays true.
  boost::asio::awaitable<bool> submit_block(MainBlockHash main_block, Header header, Body body) const;

 private:
  Node(platform::lmdb::Env env, state::State state, archive::Archive archive, mempool::MemPool mempool,
       types::proto::mainchain::ValidatorClient validator, SharedBlockProducer block_producer,
       mainchain_task::MainchainTaskHandle mainchain_task, std::array<uint8_t, 32> batch_key, platform::async::Handle rt,
       net::Net net, std::shared_ptr<net::DialKnownPeersHandle> dial_known_peers, net_task::NetTaskHandle net_task,
       platform::async::Duration follow_wait, std::shared_ptr<platform::async::Clock> enforcer_clock,
       platform::async::Duration enforcer_call_timeout)
      : batch_key_(batch_key),
        follow_wait_(follow_wait),
        enforcer_clock_(std::move(enforcer_clock)),
        enforcer_call_timeout_(enforcer_call_timeout),
        rt_(std::move(rt)),
        net_task_(std::move(net_task)),
        mainchain_task_(std::move(mainchain_task)),
        dial_known_peers_(std::move(dial_known_peers)),
        state_(std::move(state)),
        net_(std::move(net)),
        mempool_(std::move(mempool)),
        env_(std::move(env)),
        block_producer_(std::move(block_producer)),
        validator_(std::move(validator)),
        archive_(std::move(archive)) {}

  platform::lmdb::ReadTxn read_txn() const;
  platform::lmdb::WriteTxn write_txn() const;
  static void commit(platform::lmdb::WriteTxn& txn);
  std::optional<BlockHash> try_get_block_hash_read(const platform::lmdb::Txn& txn, uint32_t height) const;
  // Returns once the followed mainchain's height reaches `main_block`'s (at once for an L1
  // block without a stored height), or after `follow_wait_`. DbEnv or Archive.
  boost::asio::awaitable<void> wait_for_followed_height(MainBlockHash main_block) const;
  // Whether `block` is on the current chain (the tip or one of its ancestors).
  bool on_current_chain(const BlockHash& block) const;
  // Queues `tip` for the net task and waits for its decision. NetTask.
  boost::asio::awaitable<bool> confirm_new_tip(halvern_types::Tip tip) const;

  // Members end in reverse order of declaration: the archive first, the key last, as the
  // node's release order has it.
  std::array<uint8_t, 32> batch_key_;
  platform::async::Duration follow_wait_;
  // The bound on the bundle proposal, the mainchain task's own.
  std::shared_ptr<platform::async::Clock> enforcer_clock_;
  platform::async::Duration enforcer_call_timeout_;
  platform::async::Handle rt_;
  // The task handles, released dial tasks first, then the mainchain task, then the net task
  // (which holds the last copy of the mainchain task's handle).
  net_task::NetTaskHandle net_task_;
  mainchain_task::MainchainTaskHandle mainchain_task_;
  std::shared_ptr<net::DialKnownPeersHandle> dial_known_peers_;
  state::State state_;
  net::Net net_;
  mempool::MemPool mempool_;
  platform::lmdb::Env env_;
  SharedBlockProducer block_producer_;
  types::proto::mainchain::ValidatorClient validator_;
  archive::Archive archive_;
};

}  // namespace halvern::node
