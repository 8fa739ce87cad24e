// The enforcer clients, one per service, over one lazily connecting gRPC channel.
//
// Every operation sends one request (sidechain number 88 wherever the request has the field),
// with no metadata and no deadline, and returns the answer converted into the node's records,
// or throws `halvern::types::proto::Error`: `Grpc` for a failed call (an enforcer that is down,
// a status it sent, an answer that does not decode or exceeds the receive limit), the
// conversion's error for an answer of the wrong shape. Nothing is retried here; the only log line
// is the in-flight limiter's, when a call has to wait for a slot.
//
// Calls are coroutines on the caller's executor; gRPC's own threads complete them, so no call
// blocks a run-time worker. Cancelling the awaiting task cancels the call. Clients and channels
// are cheap handles: copies share the one connection.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/types/proto/error.hpp"
#include "lib/types/proto/mainchain/block_info.hpp"
#include "lib/types/proto/mainchain/chain_info.hpp"
#include "platform/bitcoin/address.hpp"
#include "platform/bitcoin/transaction.hpp"
#include "platform/error/error.hpp"
#include "types/address.hpp"
#include "types/hashes.hpp"

namespace halvern::types::proto::mainchain {

namespace detail {
struct ChannelState;
struct StreamState;
}  // namespace detail

// An enforcer URL that cannot name a gRPC endpoint; its text names the URL and the reason.
class InvalidUrl : public platform::Error {
 public:
  enum class Kind {
    Parse,              // the URL parser refused it; its text is the reason
    Scheme,             // a scheme other than http and https
    PathQueryFragment,  // more than an empty path or "/"
    Userinfo,           // a user name or password
    PortZero,           // port 0
  };

  InvalidUrl(Kind kind, std::string_view url, std::string_view parse_error = {});

  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

// The target of the in-flight limiter's log lines, so the node's filter can quiet them apart.
inline constexpr std::string_view kInFlightTarget = "halvern::types::proto::mainchain::in_flight";

struct ChannelOptions {
  // Largest answer accepted. gRPC's default of 4 MiB is too small for the 20,000 entries of a
  // long ancestor fetch, so the one shared channel takes up to 1 GiB.
  int max_receive_message_size = 1 << 30;
  // HTTP/2 keep-alive pings while calls are open, so that a dead enforcer is noticed without
  // call deadlines.
  std::chrono::milliseconds keepalive_time{300'000};
  // Longest wait before a failed connection is tried again (a call made meanwhile fails at once).
  std::chrono::milliseconds max_reconnect_backoff{5'000};
  // Calls in flight at once; later calls wait for a free slot.
  std::size_t max_in_flight = 256;
};

class Channel {
 public:
  // A channel to the enforcer at `url`: "http://host:port" (plain text) or "https://host[:port]"
  // (TLS with the system's roots); the port defaults to 80 or 443, a trailing "/" is allowed.
  // Nothing is connected until the first call. Throws InvalidUrl.
  static Channel open(std::string_view url, const ChannelOptions& options = {});

  // The gRPC target the URL named ("127.0.0.1:50051").
  const std::string& target() const;

  // Asks the standard health service about `service`: its serving status (0 unknown, 1 serving,
  // 2 not serving, 3 service unknown). Throws Error (`Grpc`) when the call fails, status
  // NotFound included.
  boost::asio::awaitable<std::int32_t> check_health(std::string service) const;

  // The calls, event streams included, that gRPC has not yet reported ended; an ended stream's
  // failure is already waiting in the stream by the time it stops counting.
  std::size_t open_calls() const;

 private:
  friend class ValidatorClient;
  friend class WalletClient;
  friend class BlockProducerClient;
  explicit Channel(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ChannelState> state_;
};

// One item of the enforcer's event stream: an event, or an error (a conversion fault, after
// which the stream goes on; or `Grpc`, its last item).
using EventItem = std::variant<Event, Error>;

// The open `SubscribeEvents` call. Destroying it cancels the call.
class EventStream {
 public:
  EventStream(EventStream&&) noexcept;
  EventStream& operator=(EventStream&&) noexcept;
  ~EventStream();

  // The next item in the enforcer's order; nullopt once the enforcer ended the stream or after a
  // `Grpc` item.
  boost::asio::awaitable<std::optional<EventItem>> next();

 private:
  friend class ValidatorClient;
  explicit EventStream(std::shared_ptr<detail::StreamState> state);
  std::shared_ptr<detail::StreamState> state_;
};

// Header and block information of an L1 block, as `get_block_infos` lists them.
using BlockInfoEntry = std::pair<BlockHeaderInfo, BlockInfo>;

class ValidatorClient {
 public:
  explicit ValidatorClient(Channel channel) : channel_(std::move(channel)) {}

  // The enforcer's current best L1 block. `block_header_info` is required.
  boost::asio::awaitable<BlockHeaderInfo> get_chain_tip() const;

  // The L1 block `block_hash` and up to `max_ancestors` of its ancestors, newest first; none
  // when the enforcer lists nothing. The entries must walk back through parents, and the
  // first must be `block_hash` itself: else `InvalidRepeatedValue` on `infos` whose value is the
  // offending entry's JSON array.
  boost::asio::awaitable<std::optional<std::vector<BlockInfoEntry>>> get_block_infos(
      const MainBlockHash& block_hash, std::uint32_t max_ancestors) const;

  // The mainchain network the enforcer follows.
  boost::asio::awaitable<ChainInfo> get_chain_info() const;

  // Opens the event stream; returns once the enforcer accepted the call (a refused call throws
  // `Grpc`).
  boost::asio::awaitable<EventStream> subscribe_events() const;

 private:
  Channel channel_;
};

class WalletClient {
 public:
  explicit WalletClient(Channel channel) : channel_(std::move(channel)) {}

  // A new address of the enforcer's wallet, of whatever network its text names.
  boost::asio::awaitable<platform::bitcoin::Address> create_new_address() const;

  // Deposits `value_sats` to the destination text `address`, paying `fee_sats`; the deposit
  // transaction's txid.
  boost::asio::awaitable<MainTxid> create_deposit_tx_to(std::string address, std::uint64_t value_sats,
                                                        std::uint64_t fee_sats) const;
  // The same to a sidechain address, sent as its plain Base58 text.
  boost::asio::awaitable<MainTxid> create_deposit_tx(const halvern_types::address::Address& address,
                                                     std::uint64_t value_sats, std::uint64_t fee_sats) const;

  // Asks for the BMM request committing to `side_block` on top of `prev_main_block`, bidding
  // `bid_sats`, with the request's L1 `height` field; the request transaction's txid.
  boost::asio::awaitable<MainTxid> create_bmm_critical_data_tx(
      std::uint64_t bid_sats, const halvern_types::hashes::BlockHash& side_block,
      const MainBlockHash& prev_main_block, std::uint32_t height = 0) const;

  // Sends an L1 transaction carrying `payload` in an OP_RETURN output, paying `fee_sats`.
  boost::asio::awaitable<MainTxid> send_transaction(std::span<const std::uint8_t> payload,
                                                    std::uint64_t fee_sats) const;

 private:
  Channel channel_;
};

class BlockProducerClient {
 public:
  explicit BlockProducerClient(Channel channel) : channel_(std::move(channel)) {}

  // Proposes the withdrawal bundle transaction `bundle`.
  boost::asio::awaitable<void> propose_withdrawal_bundle(const platform::bitcoin::Transaction& bundle) const;

 private:
  Channel channel_;
};

// The mining service: held by the miner, none of its methods is called.
class MiningClient {
 public:
  explicit MiningClient(Channel channel) : channel_(std::move(channel)) {}

 private:
  [[maybe_unused]] Channel channel_;
};

}  // namespace halvern::types::proto::mainchain
