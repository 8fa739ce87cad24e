/*
 * Holds the simulated chain, wallet and fault switches, and turns requests into blocks and stream
 * items. Wallet calls and bundle events only fill a queue; mining moves that queue into the first
 * new block, and each resulting chain move is copied to the subscribers, who pull items at their
 * own pace. Faults are looked up when a call, an answer or a published item needs them. The public
 * methods take the one mutex, which is not recursive, so mine_on, publish and stalled expect it to
 * be held already and must not call a locking method.
 */
#include "tests/support/core.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "grpc/health/v1/health.pb.h"
#include "tests/support/proto_edit.hpp"
#include "vesk/mainchain/v1/block_producer.pb.h"
#include "vesk/mainchain/v1/validator.pb.h"
#include "vesk/mainchain/v1/wallet.pb.h"

namespace quorvel_sim {
namespace {

namespace mc = vesk::mainchain::v1;

// How often a wait looks at its caller's cancellation.
constexpr auto kPoll = std::chrono::milliseconds(20);

// Maps a method to the message type of its answer, or to null for a name outside the table.
// set_grpc_fault uses it to refuse unknown methods and to check edit paths, so a method added to
// kGrpcMethods needs an entry here too.
const google::protobuf::Descriptor* answer_type(const std::string& method) {
  static const std::map<std::string, const google::protobuf::Descriptor*> types = {
      {"GetChainTip", mc::GetChainTipResponse::descriptor()},
      {"GetBlockInfo", mc::GetBlockInfoResponse::descriptor()},
      {"GetChainInfo", mc::GetChainInfoResponse::descriptor()},
      {"SubscribeEvents", mc::SubscribeEventsResponse::descriptor()},
      {"CreateNewAddress", mc::CreateNewAddressResponse::descriptor()},
      {"CreateDepositTransaction", mc::CreateDepositTransactionResponse::descriptor()},
      {"CreateBmmCriticalDataTransaction", mc::CreateBmmCriticalDataTransactionResponse::descriptor()},
      {"SendTransaction", mc::SendTransactionResponse::descriptor()},
      {"ProposeWithdrawalBundle", mc::ProposeWithdrawalBundleResponse::descriptor()},
      {"Check", grpc::health::v1::HealthCheckResponse::descriptor()},
  };
  auto it = types.find(method);
  return it == types.end() ? nullptr : it->second;
}

// Returns a plain integer because network_value_ may later be set to a number that the enum does
// not have.
int32_t network_number(btc::Network network) {
  switch (network) {
    case btc::Network::Mainnet: return mc::NETWORK_MAINNET;
    case btc::Network::Regtest: return mc::NETWORK_REGTEST;
    case btc::Network::Signet: return mc::NETWORK_SIGNET;
    case btc::Network::Testnet: return mc::NETWORK_TESTNET;
  }
  return mc::NETWORK_UNKNOWN;
}

// Counts one use of a fault; true when it is used up.
template <class Fault>
bool use_up(Fault& fault) {
  // A count of 0 never runs out and is not decremented. With a count of 2, the first use leaves 1
  // and returns false, the second reaches 0 and returns true, and the caller then erases the
  // fault.
  return fault.count != 0 && --fault.count == 0;
}

}  // namespace

// One open stream's backlog, guarded by the core's mutex. Each subscriber has its own copy of the
// items, so a slow reader does not hold up another.
struct Core::Subscriber {
  std::deque<StreamItem> queue;
};

// What the next block takes. BMM requests are kept apart from the other transactions because only
// mining knows the parent that decides whether one of them gets in.
struct Core::Pending {
  struct Bmm {
    Bytes32 h_star;
    btc::BlockHash prev;
    FeeTx tx;
  };
  std::vector<FeeTx> txs;
  std::vector<BlockEvent> events;
  std::vector<Bmm> bmm;
  std::vector<btc::TxOut> coinbase_extra;
};

Core::Core(btc::Block genesis, btc::Network network)
    : network_(network),
      chain_(std::move(genesis)),
      wallet_(network),
      pending_(std::make_unique<Pending>()),
      network_value_(network_number(network)) {
  // These services are known and serving from the start; another name has no status until
  // set_health gives it one.
  for (const char* service : {"", "vesk.mainchain.v1.ValidatorService", "vesk.mainchain.v1.WalletService",
                              "vesk.mainchain.v1.BlockProducerService", "vesk.mainchain.v1.MiningService"})
    health_[service] = grpc::health::v1::HealthCheckResponse::SERVING;
}

// Defined here because the header only declares Pending, and destroying the unique_ptr needs the
// complete type.
Core::~Core() = default;

BlockRecord Core::tip() const {
  std::lock_guard lock(mutex_);
  return chain_.tip();
}

std::optional<BlockRecord> Core::block(const btc::BlockHash& hash) const {
  std::lock_guard lock(mutex_);
  const BlockRecord* r = chain_.find(hash);
  return r ? std::optional<BlockRecord>(*r) : std::nullopt;
}

std::optional<BlockRecord> Core::block_at(uint32_t height) const {
  std::lock_guard lock(mutex_);
  const BlockRecord* r = chain_.at_height(height);
  return r ? std::optional<BlockRecord>(*r) : std::nullopt;
}

bool Core::is_active(const btc::BlockHash& hash) const {
  std::lock_guard lock(mutex_);
  return chain_.is_active(hash);
}

std::vector<BlockRecord> Core::ancestry(const btc::BlockHash& hash, uint32_t max_ancestors) const {
  std::lock_guard lock(mutex_);
  std::vector<BlockRecord> out;
  const BlockRecord* r = chain_.find(hash);
  // The block itself comes on top of the limit: from height 5 with a limit of 2 the result is 5,
  // 4, 3. The 64-bit counter lets the loop end even for the largest 32-bit limit, and the walk
  // stops at height 0, whose parent is not looked up.
  for (uint64_t i = 0; r != nullptr && i <= max_ancestors; ++i) {
    out.push_back(*r);
    r = r->height == 0 ? nullptr : chain_.find(r->block.header.prev_blockhash);
  }
  return out;
}

BlockRecord Core::other_block(const btc::BlockHash& hash) const {
  std::lock_guard lock(mutex_);
  const BlockRecord* r = chain_.find(hash);
  if (r == nullptr) throw std::invalid_argument("unknown block " + hash.to_string());
  if (r->height > 0) return *chain_.find(r->block.header.prev_blockhash);
  BlockRecord copy = *r;
  // The nonce is part of the hashed header, so changing it gives another hash; the record's hash
  // is recomputed to match its block.
  copy.block.header.nonce += 1;
  copy.hash = copy.block.block_hash();
  return copy;
}

std::optional<std::pair<BlockRecord, size_t>> Core::find_tx(const btc::Txid& txid) const {
  std::lock_guard lock(mutex_);
  auto found = chain_.find_tx(txid);
  if (!found) return std::nullopt;
  return std::make_pair(*found->first, found->second);
}

std::vector<btc::BlockHash> Core::mine(uint32_t n) {
  std::lock_guard lock(mutex_);
  return mine_on(chain_.tip().hash, n);
}

std::vector<btc::BlockHash> Core::mine(const btc::BlockHash& parent, uint32_t n) {
  std::lock_guard lock(mutex_);
  // Checked before mining starts, so an unknown parent leaves the queue untouched.
  if (chain_.find(parent) == nullptr) throw std::invalid_argument("unknown block " + parent.to_string());
  return mine_on(parent, n);
}

std::vector<btc::BlockHash> Core::reorg(uint32_t height, std::optional<uint32_t> blocks) {
  std::lock_guard lock(mutex_);
  const BlockRecord* base = chain_.at_height(height);
  if (base == nullptr) throw std::invalid_argument("height " + std::to_string(height) + " is above the tip");
  // With the tip at 5 and a height of 3 this gives 5 - 3 + 1 = 3 blocks, at heights 4, 5 and 6,
  // one past the old tip. The check above keeps the unsigned subtraction from wrapping.
  return mine_on(base->hash, blocks.value_or(chain_.height() - height + 1));
}

std::vector<btc::BlockHash> Core::mine_on(btc::BlockHash parent, uint32_t n) {
  std::vector<btc::BlockHash> hashes;
  for (uint32_t i = 0; i < n; ++i) {
    // Emptying the queue here gives everything to the first block and leaves nothing for the later
    // ones. With n = 0 the loop does not run and the queue stays as it is.
    Pending taken = std::exchange(*pending_, Pending{});
    BlockContents contents;
    contents.txs = std::move(taken.txs);
    contents.coinbase_extra = std::move(taken.coinbase_extra);
    // BIP301: the commitment and its request go only into a block on the parent they name.
    const Pending::Bmm* best = nullptr;
    // The strict comparison keeps the earliest of equal fees: of 5, 9 and 9 the second request
    // wins. The others go away with the taken queue, including those that name another parent.
    for (const Pending::Bmm& b : taken.bmm)
      if (b.prev == parent && (best == nullptr || b.tx.fee > best->tx.fee)) best = &b;
    if (best != nullptr) {
      contents.bmm_commitment = best->h_star;
      contents.txs.push_back(best->tx);
    }
    for (BlockEvent& event : taken.events) {
      // Numbers are given out at mining, in queue order, so two first deposits get 0 and 1. The
      // counters are not rewound on a reorg, so a deposit on an abandoned branch keeps its number.
      if (auto* d = std::get_if<DepositEvent>(&event)) d->sequence_number = deposit_sequence_++;
      if (auto* b = std::get_if<BundleEvent>(&event); b && b->status == BundleStatus::Succeeded) {
        b->sequence_number = bundle_sequence_++;
        // Only a bundle that was found among the proposals has a transaction; otherwise the block
        // carries the event alone.
        if (b->transaction) contents.txs.push_back(FeeTx{*b->transaction, 0});
      }
    }
    contents.events = std::move(taken.events);
    auto [block, moved] = chain_.mine(parent, std::move(contents));
    hashes.push_back(block->hash);
    parent = block->hash;
    // Published after each block rather than once at the end, so subscribers see every chain move
    // separately and in order.
    publish(moved);
  }
  return hashes;
}

void Core::publish(const ChainSwitch& moved) {
  std::vector<StreamItem> items;
  // Disconnects go before connects, so a reader leaves the old branch before it follows the new
  // one.
  for (const btc::BlockHash& h : moved.disconnected) items.push_back(StreamItem{StreamItem::Disconnect{h}, {}});
  for (const btc::BlockHash& h : moved.connected) items.push_back(StreamItem{StreamItem::Connect{*chain_.find(h)}, {}});
  // Edits are fixed and counted once per item, not per subscriber, and also when nobody is
  // subscribed. With a count of 1 and three items only the first is edited. The fault is looked up
  // again in each pass because the previous one may have erased it.
  for (StreamItem& item : items) {
    auto fault = grpc_faults_.find("SubscribeEvents");
    if (fault == grpc_faults_.end() || fault->second.edits.empty()) break;
    item.edits = fault->second.edits;
    if (use_up(fault->second)) grpc_faults_.erase(fault);
  }
  for (const auto& s : subscribers_) s->queue.insert(s->queue.end(), items.begin(), items.end());
  changed_.notify_all();
}

btc::Address Core::new_address() {
  std::lock_guard lock(mutex_);
  return wallet_.new_address();
}

btc::Txid Core::deposit(const std::string& destination, uint64_t value, uint64_t fee) {
  std::lock_guard lock(mutex_);
  FeeTx t = wallet_.deposit(destination, value, fee);
  // Taken before the transaction is moved into the queue.
  btc::Txid txid = t.tx.txid();
  pending_->txs.push_back(std::move(t));
  // The event names output 0 of the transaction. Its sequence number is a placeholder that mine_on
  // replaces.
  pending_->events.push_back(DepositEvent{0, btc::OutPoint{txid, 0}, destination, value});
  return txid;
}

btc::Txid Core::bmm_request(const Bytes32& h_star, const btc::BlockHash& prev, uint64_t bid) {
  std::lock_guard lock(mutex_);
  FeeTx t = wallet_.bmm_request(h_star, prev, bid);
  btc::Txid txid = t.tx.txid();
  pending_->bmm.push_back(Pending::Bmm{h_star, prev, std::move(t)});
  return txid;
}

std::vector<Core::HeldBmm> Core::bmm_requests() const {
  std::lock_guard lock(mutex_);
  std::vector<HeldBmm> out;
  for (const Pending::Bmm& b : pending_->bmm) out.push_back(HeldBmm{b.h_star, b.prev, b.tx.tx.txid()});
  return out;
}

btc::Txid Core::send(std::vector<btc::TxOut> outputs, FeeChoice fee) {
  std::lock_guard lock(mutex_);
  FeeTx t = wallet_.send(std::move(outputs), fee);
  btc::Txid txid = t.tx.txid();
  pending_->txs.push_back(std::move(t));
  return txid;
}

void Core::add_coinbase_output(btc::TxOut output) {
  std::lock_guard lock(mutex_);
  pending_->coinbase_extra.push_back(std::move(output));
}

void Core::propose_bundle(btc::Transaction bundle) {
  std::lock_guard lock(mutex_);
  bundles_.push_back(std::move(bundle));
}

std::vector<btc::Transaction> Core::proposed_bundles() const {
  std::lock_guard lock(mutex_);
  return bundles_;
}

void Core::add_bundle_event(const btc::Txid& m6id, BundleStatus status) {
  std::lock_guard lock(mutex_);
  BundleEvent event{m6id, status, 0, std::nullopt};
  if (status == BundleStatus::Succeeded) {
    // The proposal is looked up now and copied into the event, so a bundle proposed after this
    // call is not picked up.
    auto it = std::find_if(bundles_.begin(), bundles_.end(), [&](const btc::Transaction& t) { return t.txid() == m6id; });
    if (it != bundles_.end()) event.transaction = *it;
  }
  pending_->events.push_back(std::move(event));
}

std::shared_ptr<Core::Subscriber> Core::subscribe() {
  std::lock_guard lock(mutex_);
  // A new subscriber starts with an empty queue and sees only what is published from now on.
  subscribers_.push_back(std::make_shared<Subscriber>());
  return subscribers_.back();
}

void Core::unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
  std::lock_guard lock(mutex_);
  std::erase(subscribers_, subscriber);
}

// The cancellation callback runs with the lock held, so it must not call back into the core.
// Shutdown and cancellation come before items that are still queued.
std::optional<StreamItem> Core::next_item(Subscriber& subscriber, const std::function<bool()>& cancelled) {
  std::unique_lock lock(mutex_);
  while (!shut_down_ && !cancelled()) {
    // A stall leaves items in the queue, so they are delivered in order once it is lifted.
    if (!subscriber.queue.empty() && !stalled("SubscribeEvents")) {
      StreamItem item = std::move(subscriber.queue.front());
      subscriber.queue.pop_front();
      return item;
    }
    // Releases the lock while waiting. The timeout is needed because a cancelled caller does not
    // signal changed_.
    changed_.wait_for(lock, kPoll);
  }
  return std::nullopt;
}

void Core::end_streams(std::optional<FailStatus> status) {
  std::lock_guard lock(mutex_);
  // The end is queued like any other item, so a stall holds it back too. The subscriber still
  // counts as open until unsubscribe removes it.
  for (const auto& s : subscribers_) {
    if (status) {
      s->queue.push_back(StreamItem{*status, {}});
    } else {
      s->queue.push_back(StreamItem{StreamItem::End{}, {}});
    }
  }
  changed_.notify_all();
}

size_t Core::open_streams() const {
  std::lock_guard lock(mutex_);
  return subscribers_.size();
}

void Core::set_network(int32_t raw) {
  std::lock_guard lock(mutex_);
  network_value_ = raw;
}

int32_t Core::network_value() const {
  std::lock_guard lock(mutex_);
  return network_value_;
}

void Core::set_health(const std::string& service, std::optional<int32_t> status) {
  std::lock_guard lock(mutex_);
  if (status) {
    health_[service] = *status;
  } else {
    health_.erase(service);
  }
}

void Core::set_health_missing(bool missing) {
  std::lock_guard lock(mutex_);
  health_missing_ = missing;
}

bool Core::health_missing() const {
  std::lock_guard lock(mutex_);
  return health_missing_;
}

std::optional<int32_t> Core::health(const std::string& service) const {
  std::lock_guard lock(mutex_);
  auto it = health_.find(service);
  return it == health_.end() ? std::nullopt : std::optional<int32_t>(it->second);
}

void Core::set_grpc_fault(const std::string& method, GrpcFault fault) {
  const google::protobuf::Descriptor* type = answer_type(method);
  if (type == nullptr) throw std::invalid_argument("no simulated gRPC method `" + method + "`");
  // Checks run before anything is stored, so a refused fault leaves the earlier one in force. An
  // accepted one replaces it whole.
  for (const Edit& edit : fault.edits) check_edit(*type, edit);
  std::lock_guard lock(mutex_);
  grpc_faults_[method] = std::move(fault);
  // The new fault may lift a stall, so waiting calls have to look again.
  changed_.notify_all();
}

void Core::clear_grpc_faults() {
  std::lock_guard lock(mutex_);
  grpc_faults_.clear();
  changed_.notify_all();
}

bool Core::stalled(const std::string& method) const {
  auto it = grpc_faults_.find(method);
  return it != grpc_faults_.end() && it->second.stall;
}

std::optional<CallPlan> Core::plan_call(const std::string& method, const std::function<bool()>& cancelled) {
  std::unique_lock lock(mutex_);
  // A stream is accepted while stalled; its items are held instead (next_item).
  while (method != "SubscribeEvents" && stalled(method)) {
    if (shut_down_ || cancelled()) return std::nullopt;
    changed_.wait_for(lock, kPoll);
  }
  CallPlan plan;
  // Looked up only after the wait, which releases the lock and lets the faults change.
  auto it = grpc_faults_.find(method);
  if (it == grpc_faults_.end()) return plan;
  GrpcFault& fault = it->second;
  // A stream's edits apply to its items, not to the call.
  bool edits_here = method != "SubscribeEvents" && !fault.edits.empty();
  // A fault with nothing to do here is not counted. For SubscribeEvents with edits alone, the
  // count is left to publish; with a failure as well, calls and items draw on the same count.
  if (!fault.fail && !edits_here) return plan;
  plan.fail = fault.fail;
  if (edits_here) plan.edits = fault.edits;
  // Comes after the copies into the plan, because erasing the entry destroys the fault they are
  // read from.
  if (use_up(fault)) grpc_faults_.erase(it);
  return plan;
}

void Core::set_http_fault(HttpEndpoint endpoint, HttpFault fault) {
  std::lock_guard lock(mutex_);
  http_faults_[endpoint] = std::move(fault);
}

void Core::clear_http_faults() {
  std::lock_guard lock(mutex_);
  http_faults_.clear();
}

std::optional<HttpFault> Core::take_http_fault(HttpEndpoint endpoint) {
  std::lock_guard lock(mutex_);
  auto it = http_faults_.find(endpoint);
  if (it == http_faults_.end()) return std::nullopt;
  // Copied before counting, since the last use erases the entry.
  HttpFault fault = it->second;
  if (use_up(it->second)) http_faults_.erase(it);
  return fault;
}

void Core::record_request(HttpEndpoint endpoint, HttpRequest request) {
  std::lock_guard lock(mutex_);
  // The log keeps arrival order and is not emptied when the faults are cleared.
  requests_[endpoint].push_back(std::move(request));
}

std::vector<HttpRequest> Core::requests(HttpEndpoint endpoint) const {
  std::lock_guard lock(mutex_);
  auto it = requests_.find(endpoint);
  return it == requests_.end() ? std::vector<HttpRequest>{} : it->second;
}

void Core::shut_down() {
  std::lock_guard lock(mutex_);
  // Stays set for good. Waiting calls and streams see it when they wake and return nothing.
  shut_down_ = true;
  changed_.notify_all();
}

}  // namespace quorvel_sim
