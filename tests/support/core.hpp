// The simulator's state and operations behind one lock, shared by its servers and its control
// API: the chain, what the next block will hold, the wallet, the proposed withdrawal bundles,
// the open event streams and the fault switches.
//
// Every method is thread-safe. Queries return copies, so callers build their answers outside
// the lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/bitcoin/address.hpp"
#include "platform/bitcoin/network.hpp"
#include "tests/support/chain.hpp"
#include "tests/support/faults.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/wallet.hpp"

namespace quorvel_sim {

// The enforcer methods that fault switches can name ("Check" is the health service's).
inline constexpr const char* kGrpcMethods[] = {
    "GetChainTip",      "GetBlockInfo",     "GetChainInfo",
    "SubscribeEvents",  "CreateNewAddress", "CreateDepositTransaction",
    "CreateBmmCriticalDataTransaction",     "SendTransaction",
    "ProposeWithdrawalBundle",              "Check",
};

// One item of an event stream.
struct StreamItem {
  struct Connect {
    BlockRecord block;
  };
  struct Disconnect {
    btc::BlockHash hash;
  };
  struct End {};
  using Fail = FailStatus;
  std::variant<Connect, Disconnect, End, Fail> item;
  std::vector<Edit> edits;  // the SubscribeEvents fault's edits when the item was published
};

// What a call does after the fault switches have been consulted.
struct CallPlan {
  std::optional<FailStatus> fail;
  std::vector<Edit> edits;
};

class Core {
 public:
  struct Subscriber;

  Core(btc::Block genesis, btc::Network network);
  ~Core();

  // Chain.
  BlockRecord tip() const;
  std::optional<BlockRecord> block(const btc::BlockHash& hash) const;
  std::optional<BlockRecord> block_at(uint32_t height) const;
  // Whether the block with this hash is on the active chain.
  bool is_active(const btc::BlockHash& hash) const;
  // The block and at most `max_ancestors` of its ancestors, newest first; empty when unknown.
  std::vector<BlockRecord> ancestry(const btc::BlockHash& hash, uint32_t max_ancestors) const;
  // A block with another hash than the known block `hash`: its parent, or for the first block
  // a copy with another header nonce. Throws std::invalid_argument for an unknown block.
  BlockRecord other_block(const btc::BlockHash& hash) const;
  // The block holding a transaction (the active chain's first), with the transaction's index.
  std::optional<std::pair<BlockRecord, size_t>> find_tx(const btc::Txid& txid) const;

  // Mines `n` blocks on the tip; the first holds everything queued. Returns their hashes.
  std::vector<btc::BlockHash> mine(uint32_t n);
  // The same on the known block `parent`, on the active chain or off it: a branch that becomes
  // the active chain once it has more work. Throws std::invalid_argument for an unknown block.
  std::vector<btc::BlockHash> mine(const btc::BlockHash& parent, uint32_t n);
  // Mines `blocks` blocks (default: enough to overtake the tip) on the active chain's block at
  // `height`, the first holding everything queued. Throws std::invalid_argument above the tip.
  std::vector<btc::BlockHash> reorg(uint32_t height, std::optional<uint32_t> blocks);

  // Wallet: each call queues a transaction for the next block and returns its txid.
  btc::Address new_address();
  // The deposit event reaches the next block with the transaction.
  btc::Txid deposit(const std::string& destination, uint64_t value, uint64_t fee);
  // The next block carries the commitment and the request when it is built on `prev`; a
  // request for another parent is dropped there. Of several, the highest bid wins.
  btc::Txid bmm_request(const Bytes32& h_star, const btc::BlockHash& prev, uint64_t bid);
  // The BMM requests the next block will consider, in arrival order.
  struct HeldBmm {
    Bytes32 h_star;
    btc::BlockHash prev;
    btc::Txid txid;
  };
  std::vector<HeldBmm> bmm_requests() const;
  btc::Txid send(std::vector<btc::TxOut> outputs, FeeChoice fee);
  // A coinbase output of the next block (after the commitment, if any).
  void add_coinbase_output(btc::TxOut output);

  // Withdrawal bundles.
  void propose_bundle(btc::Transaction bundle);
  std::vector<btc::Transaction> proposed_bundles() const;
  // Queues an event for the next block; a Succeeded event of a proposed bundle carries the
  // bundle transaction and puts it into that block.
  void add_bundle_event(const btc::Txid& m6id, BundleStatus status);

  // Event streams: items arrive in the order the active chain moved.
  std::shared_ptr<Subscriber> subscribe();
  void unsubscribe(const std::shared_ptr<Subscriber>& subscriber);
  // The next item, waiting for it; nothing when `cancelled` turns true or the core shuts down.
  // While SubscribeEvents is stalled no item is handed out.
  std::optional<StreamItem> next_item(Subscriber& subscriber, const std::function<bool()>& cancelled);
  // Ends every open stream after the items already queued: successfully, or with a status.
  void end_streams(std::optional<FailStatus> status);
  // How many event streams are open.
  size_t open_streams() const;

  // Fault switches of the enforcer.
  void set_network(int32_t raw);  // the raw Network value GetChainInfo reports
  int32_t network_value() const;
  btc::Network network() const { return network_; }
  // Health status of a service (0 to 3); nullopt removes it, so the service is unknown.
  void set_health(const std::string& service, std::optional<int32_t> status);
  void set_health_missing(bool missing);
  bool health_missing() const;
  std::optional<int32_t> health(const std::string& service) const;
  // Throws std::invalid_argument for an unknown method or an edit path its answer lacks.
  void set_grpc_fault(const std::string& method, GrpcFault fault);
  // Removes every gRPC fault, releasing stalled calls.
  void clear_grpc_faults();
  // What a call of `method` does: waits while the method is stalled (nothing when `cancelled`
  // turns true or the core shuts down), then takes its failure or edits, counting them.
  std::optional<CallPlan> plan_call(const std::string& method, const std::function<bool()>& cancelled);

  // Fault switches and request log of the HTTP endpoints.
  void set_http_fault(HttpEndpoint endpoint, HttpFault fault);
  void clear_http_faults();
  // The fault that applies to the next answer, counting it.
  std::optional<HttpFault> take_http_fault(HttpEndpoint endpoint);
  void record_request(HttpEndpoint endpoint, HttpRequest request);
  std::vector<HttpRequest> requests(HttpEndpoint endpoint) const;

  // Wakes every waiting call and stream and makes them give up.
  void shut_down();

 private:
  struct Pending;
  std::vector<btc::BlockHash> mine_on(btc::BlockHash parent, uint32_t n);
  void publish(const ChainSwitch& moved);
  bool stalled(const std::string& method) const;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool shut_down_ = false;
  btc::Network network_;
  Chain chain_;
  Wallet wallet_;
  std::unique_ptr<Pending> pending_;
  uint64_t deposit_sequence_ = 0;
  uint64_t bundle_sequence_ = 0;
  std::vector<btc::Transaction> bundles_;
  std::vector<std::shared_ptr<Subscriber>> subscribers_;
  int32_t network_value_;
  std::map<std::string, int32_t> health_;
  bool health_missing_ = false;
  std::map<std::string, GrpcFault> grpc_faults_;
  std::map<HttpEndpoint, HttpFault> http_faults_;
  std::map<HttpEndpoint, std::vector<HttpRequest>> requests_;
};

}  // namespace quorvel_sim
