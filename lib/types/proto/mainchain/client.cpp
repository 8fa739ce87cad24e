#include "lib/types/proto/mainchain/client.hpp"

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "grpc/health/v1/health.pb.h"
#include "lib/types/proto/decode.hpp"
#include "lib/types/proto/grpc_status.hpp"
#include "lib/types/proto/hex.hpp"
#include "lib/types/proto/mainchain/convert.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/sync.hpp"
#include "platform/bitcoin/consensus.hpp"
#include "platform/error/texts.hpp"
#include "platform/log/log.hpp"
#include "platform/url/absolute.hpp"
#include "platform/url/redact.hpp"
#include "types/sidechain.hpp"
#include "vesk/mainchain/v1/block_producer.pb.h"
#include "vesk/mainchain/v1/wallet.pb.h"

namespace halvern::types::proto::mainchain {

namespace asio = boost::asio;
namespace g = generated;
using platform::async::OneshotSender;
using platform::async::Sender;

namespace detail {

// gRPC 1.51 runs every callback call of the process on the threads of one process-wide callback
// completion queue, and tears that queue down when the last `grpc::Channel` goes. Doing that on
// one of gRPC's own callback threads frees the queue that very thread goes on polling: a double
// free inside libgrpc (grpc/grpc#32584, #37858). Each call's context keeps a reference to the
// gRPC channel, so the last reference must never be a call's. A call therefore lets go of its
// context before it counts as ended, and the channel lets go of its own reference only once
// every call has ended: that reference is the last one, and it is dropped on a thread of ours.
class CallTracker {
 public:
  void begin() {
    std::lock_guard lock(mutex_);
    ++open_;
  }
  void end() {
    std::lock_guard lock(mutex_);
    if (--open_ == 0) idle_.notify_all();
  }
  bool idle() { return open() == 0; }
  std::size_t open() {
    std::lock_guard lock(mutex_);
    return open_;
  }
  // Blocks until every call has ended. Calls whose caller went away were cancelled, so this is
  // a short wait.
  void wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return open_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t open_ = 0;
};

// A thread of ours that drops the gRPC channel references of closed channels once their
// cancelled calls have reported back, so that no run-time worker ever blocks for that. It ends
// with the process, after the last of them.
class ChannelReleaser {
 public:
  static ChannelReleaser& instance() {
    static ChannelReleaser releaser;
    return releaser;
  }
  void release(std::unique_ptr<grpc::GenericStub> stub, std::shared_ptr<CallTracker> calls) {
    {
      std::lock_guard lock(mutex_);
      queue_.emplace_back(std::move(stub), std::move(calls));
    }
    ready_.notify_one();
  }
  ~ChannelReleaser() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_one();
    thread_.join();
  }

 private:
  using Item = std::pair<std::unique_ptr<grpc::GenericStub>, std::shared_ptr<CallTracker>>;
  ChannelReleaser() : thread_([this] { loop(); }) {}
  void loop() {
    for (;;) {
      Item item;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        item = std::move(queue_.front());
        queue_.pop_front();
      }
      item.second->wait_idle();
      item.first.reset();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Item> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

struct ChannelState {
  std::string target;
  // Holds the channel's own reference to the gRPC channel.
  std::unique_ptr<grpc::GenericStub> stub;
  platform::async::Semaphore in_flight;
  std::shared_ptr<CallTracker> calls = std::make_shared<CallTracker>();

  ChannelState(std::string target_, std::shared_ptr<grpc::Channel> channel, std::size_t max_in_flight)
      : target(std::move(target_)),
        stub(std::make_unique<grpc::GenericStub>(std::move(channel))),
        in_flight(max_in_flight) {}
  ChannelState(const ChannelState&) = delete;
  ChannelState& operator=(const ChannelState&) = delete;
  // Runs on our threads only (no gRPC callback holds a ChannelState). With calls still
  // reporting back, the releaser thread waits for them instead of this thread.
  ~ChannelState() {
    if (!calls->idle()) ChannelReleaser::instance().release(std::move(stub), calls);
  }
};

}  // namespace detail

namespace {

constexpr platform::TextTable<InvalidUrl::Kind, 5> kInvalidUrlTexts({
    {InvalidUrl::Kind::Parse, "invalid mainchain gRPC URL `{}`: {}"},
    {InvalidUrl::Kind::Scheme, "invalid mainchain gRPC URL `{}`: scheme must be http or https"},
    {InvalidUrl::Kind::PathQueryFragment,
     "invalid mainchain gRPC URL `{}`: a path, query or fragment is not allowed"},
    {InvalidUrl::Kind::Userinfo, "invalid mainchain gRPC URL `{}`: user information is not allowed"},
    {InvalidUrl::Kind::PortZero, "invalid mainchain gRPC URL `{}`: invalid port number"},
});

constexpr const char* kHealthCheck = "/grpc.health.v1.Health/Check";
constexpr const char* kGetChainTip = "/vesk.mainchain.v1.ValidatorService/GetChainTip";
constexpr const char* kGetBlockInfo = "/vesk.mainchain.v1.ValidatorService/GetBlockInfo";
constexpr const char* kGetChainInfo = "/vesk.mainchain.v1.ValidatorService/GetChainInfo";
constexpr const char* kSubscribeEvents = "/vesk.mainchain.v1.ValidatorService/SubscribeEvents";
constexpr const char* kCreateNewAddress = "/vesk.mainchain.v1.WalletService/CreateNewAddress";
constexpr const char* kCreateDepositTransaction = "/vesk.mainchain.v1.WalletService/CreateDepositTransaction";
constexpr const char* kCreateBmmCriticalDataTransaction =
    "/vesk.mainchain.v1.WalletService/CreateBmmCriticalDataTransaction";
constexpr const char* kSendTransaction = "/vesk.mainchain.v1.WalletService/SendTransaction";
constexpr const char* kProposeWithdrawalBundle = "/vesk.mainchain.v1.BlockProducerService/ProposeWithdrawalBundle";

grpc::ByteBuffer buffer_of(const std::string& bytes) {
  grpc::Slice slice(bytes);
  return grpc::ByteBuffer(&slice, 1);
}

std::vector<std::uint8_t> bytes_of(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  (void)buffer.Dump(&slices);
  std::vector<std::uint8_t> out;
  out.reserve(buffer.Length());
  for (const grpc::Slice& s : slices) out.insert(out.end(), s.begin(), s.end());
  return out;
}

struct UnaryCall {
  grpc::ClientContext context;
  grpc::ByteBuffer request;
  grpc::ByteBuffer response;
  std::atomic<bool> finished{false};
};

// Cancels the call when the awaiting coroutine leaves before it completed: a cancelled task, or
// a run time shut down while the call was pending.
struct CancelUnlessFinished {
  std::shared_ptr<UnaryCall> call;
  explicit CancelUnlessFinished(std::shared_ptr<UnaryCall> call_) : call(std::move(call_)) {}
  CancelUnlessFinished(const CancelUnlessFinished&) = delete;
  CancelUnlessFinished& operator=(const CancelUnlessFinished&) = delete;
  ~CancelUnlessFinished() {
    if (!call->finished.load()) call->context.TryCancel();
  }
};

// A slot among the calls in flight; a call that finds every slot taken waits, and says so.
asio::awaitable<platform::async::SemaphorePermit> acquire_slot(detail::ChannelState& state) {
  if (auto permit = state.in_flight.try_acquire()) co_return std::move(*permit);
  platform::log::debug(kInFlightTarget, "every call slot is in use; waiting for one", {{"target", state.target}});
  co_return co_await state.in_flight.acquire();
}

// One unary call of `method` with the encoded `request`; the answer's bytes. Throws Error
// (`Grpc`) for a failed call.
asio::awaitable<std::vector<std::uint8_t>> unary_bytes(std::shared_ptr<detail::ChannelState> state,
                                                       std::string method, std::string request) {
  platform::async::SemaphorePermit permit = co_await acquire_slot(*state);
  auto call = std::make_shared<UnaryCall>();
  call->request = buffer_of(request);
  auto done = platform::async::oneshot<grpc::Status>();
  auto sender = std::make_shared<OneshotSender<grpc::Status>>(std::move(done.first));
  std::shared_ptr<detail::CallTracker> calls = state->calls;
  calls->begin();
  // gRPC keeps the call alive until it completes, even when the caller has gone.
  state->stub->UnaryCall(&call->context, method, grpc::StubOptions(), &call->request, &call->response,
                        [held = call, sender, calls](grpc::Status status) mutable {
                          held->finished.store(true);
                          (void)std::move(*sender).send(std::move(status));
                          held.reset();
                          calls->end();
                        });
  CancelUnlessFinished guard{call};
  std::optional<grpc::Status> status = co_await done.second.recv();
  if (!status) platform::fatal("a gRPC call completed without its status");
  // The callback API lets a unary call end well without an answer message; report it as the
  // blocking API does, which `from_grpc` knows.
  if (status->ok() && !call->response.Valid()) {
    status = grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "No message returned for unary request");
  }
  if (!status->ok()) raise(Error(from_grpc(*status)));
  co_return bytes_of(call->response);
}

// A unary call whose answer is decoded as `Response`.
template <class Response>
asio::awaitable<Response> unary(std::shared_ptr<detail::ChannelState> state, std::string method,
                                std::string request) {
  std::vector<std::uint8_t> bytes = co_await unary_bytes(std::move(state), std::move(method), std::move(request));
  Response response;
  decode_message(bytes, response);
  co_return response;
}

// The required `txid` of a wallet answer, as the mainchain txid it names.
template <class Response>
MainTxid txid_of(const Response& response) {
  if (!response.has_txid()) throw Error::missing_field<Response>("txid");
  return reverse_hex::decode<Response, MainTxid>(response.txid(), "txid");
}

// The URL's scheme, host and port, or the reason it names no endpoint.
struct Endpoint {
  bool tls = false;
  std::string target;
};

Endpoint parse_url(std::string_view text) {
  using Kind = InvalidUrl::Kind;
  platform::url::AbsoluteUrl url;
  try {
    url = platform::url::parse_absolute(text);
  } catch (const platform::url::ParseError& e) {
    throw InvalidUrl(Kind::Parse, text, e.text());
  }
  Endpoint out;
  if (url.scheme == "https") {
    out.tls = true;
  } else if (url.scheme != "http") {
    throw InvalidUrl(Kind::Scheme, text);
  }
  if ((!url.path.empty() && url.path != "/") || url.query || url.fragment) {
    throw InvalidUrl(Kind::PathQueryFragment, text);
  }
  if (url.userinfo) throw InvalidUrl(Kind::Userinfo, text);
  if (url.port == 0) throw InvalidUrl(Kind::PortZero, text);
  const unsigned port = url.port.value_or(out.tls ? 443 : 80);
  out.target = platform::url::serialize_host(url.host) + ":" + std::to_string(port);
  return out;
}

// The `SubscribeEvents` call: writes its one request, then reads until the enforcer ends the
// stream. Keeps itself alive until gRPC is done with it.
class StreamReactor final : public grpc::ClientBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer> {
 public:
  // A received message, or the failure status that ended the stream.
  using Item = std::variant<std::vector<std::uint8_t>, grpc::Status>;

  StreamReactor(const std::string& request, OneshotSender<std::optional<grpc::Status>> accepted,
                Sender<Item> items)
      : request_(buffer_of(request)), accepted_(std::move(accepted)), items_(std::move(items)) {}

  void start(std::shared_ptr<StreamReactor> self, detail::ChannelState& channel) {
    self_ = std::move(self);
    calls_ = channel.calls;
    calls_->begin();
    grpc::GenericStub& stub = *channel.stub;
    stub.PrepareBidiStreamingCall(&context_, kSubscribeEvents, grpc::StubOptions(), this);
    StartWriteLast(&request_, grpc::WriteOptions());
    StartRead(&read_);
    StartCall();
  }

  void cancel() { context_.TryCancel(); }

  void OnReadInitialMetadataDone(bool ok) override {
    if (ok && accepted_) {
      (void)std::move(*accepted_).send(std::nullopt);
      accepted_.reset();
    }
  }

  void OnReadDone(bool ok) override {
    if (!ok) return;  // the stream is over; OnDone follows
    if (!items_->send(Item(bytes_of(read_))).sent()) {
      cancel();  // nobody reads any more
      return;
    }
    read_.Clear();
    StartRead(&read_);
  }

  void OnDone(const grpc::Status& status) override {
    if (accepted_) {
      (void)std::move(*accepted_).send(status);  // the call never got going
    } else if (!status.ok()) {
      (void)items_->send(Item(status));
    }
    accepted_.reset();
    items_.reset();
    std::shared_ptr<detail::CallTracker> calls = std::move(calls_);
    self_.reset();  // may destroy this reactor and its context
    calls->end();
  }

 private:
  grpc::ClientContext context_;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer read_;
  std::optional<OneshotSender<std::optional<grpc::Status>>> accepted_;
  std::optional<Sender<Item>> items_;
  std::shared_ptr<StreamReactor> self_;
  std::shared_ptr<detail::CallTracker> calls_;
};

}  // namespace

namespace detail {

struct StreamState {
  // Kept so that the channel, which waits for its calls to end, never waits on an open stream.
  // Declared first: released last, after the call was cancelled.
  std::shared_ptr<ChannelState> channel;
  std::shared_ptr<StreamReactor> reactor;
  platform::async::Receiver<StreamReactor::Item> items;
  bool ended = false;

  StreamState(std::shared_ptr<ChannelState> channel_, std::shared_ptr<StreamReactor> reactor_,
              platform::async::Receiver<StreamReactor::Item> items_)
      : channel(std::move(channel_)), reactor(std::move(reactor_)), items(std::move(items_)) {}
  StreamState(const StreamState&) = delete;
  StreamState& operator=(const StreamState&) = delete;
  ~StreamState() { reactor->cancel(); }
};

}  // namespace detail

InvalidUrl::InvalidUrl(Kind kind, std::string_view url, std::string_view parse_error)
    : Error(kInvalidUrlTexts.format(kind, {platform::url::redact_userinfo(url), parse_error})), kind_(kind) {}

Channel Channel::open(std::string_view url, const ChannelOptions& options) {
  Endpoint endpoint = parse_url(url);
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(options.max_receive_message_size);
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, static_cast<int>(options.keepalive_time.count()));
  const int backoff = static_cast<int>(options.max_reconnect_backoff.count());
  args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, backoff);
  args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, std::min(backoff, 1000));
  // The connection belongs to this channel alone, not to a process-wide pool.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  std::shared_ptr<grpc::ChannelCredentials> credentials =
      endpoint.tls ? grpc::SslCredentials(grpc::SslCredentialsOptions()) : grpc::InsecureChannelCredentials();
  std::shared_ptr<grpc::Channel> channel = grpc::CreateCustomChannel(endpoint.target, credentials, args);
  return Channel(std::make_shared<detail::ChannelState>(endpoint.target, std::move(channel), options.max_in_flight));
}

const std::string& Channel::target() const { return state_->target; }

std::size_t Channel::open_calls() const { return state_->calls->open(); }

// The operations: coroutines that own everything they use, so an awaitable outlives neither
// its client nor its arguments.
namespace {

using State = std::shared_ptr<detail::ChannelState>;

asio::awaitable<std::int32_t> check_health_on(State state, std::string service) {
  ::grpc::health::v1::HealthCheckRequest request;
  request.set_service(std::move(service));
  auto response =
      co_await unary<::grpc::health::v1::HealthCheckResponse>(std::move(state), kHealthCheck, request.SerializeAsString());
  co_return static_cast<std::int32_t>(response.status());
}

asio::awaitable<std::optional<EventItem>> next_item(std::shared_ptr<detail::StreamState> state) {
  if (state->ended) co_return std::nullopt;
  std::optional<StreamReactor::Item> item = co_await state->items.next();
  if (!item) {
    state->ended = true;
    co_return std::nullopt;
  }
  if (const auto* status = std::get_if<grpc::Status>(&*item)) {
    state->ended = true;
    co_return EventItem(Error(from_grpc(*status)));
  }
  std::optional<Error> failed;
  g::SubscribeEventsResponse message;
  try {
    decode_message(std::get<0>(*item), message);
  } catch (const Error& e) {
    // An undecodable message ends the stream like a failure status.
    state->ended = true;
    state->reactor->cancel();
    failed.emplace(e);
  }
  if (failed) co_return EventItem(std::move(*failed));
  try {
    Event event = try_from(message);
    co_return EventItem(std::move(event));
  } catch (const Error& e) {
    failed.emplace(e);
  }
  co_return EventItem(std::move(*failed));
}

asio::awaitable<BlockHeaderInfo> get_chain_tip_on(State state) {
  auto response =
      co_await unary<g::GetChainTipResponse>(std::move(state), kGetChainTip, g::GetChainTipRequest().SerializeAsString());
  if (!response.has_block_header_info()) throw Error::missing_field<g::GetChainTipResponse>("block_header_info");
  co_return try_from(response.block_header_info());
}

asio::awaitable<std::optional<std::vector<BlockInfoEntry>>> get_block_infos_on(State state, MainBlockHash block_hash,
                                                                               std::uint32_t max_ancestors) {
  g::GetBlockInfoRequest request;
  *request.mutable_block_hash() = reverse_hex::encode(block_hash.bytes());
  request.mutable_sidechain_id()->set_value(halvern_types::kSidechainSlot);
  request.set_max_ancestors(max_ancestors);
  auto response = co_await unary<g::GetBlockInfoResponse>(std::move(state), kGetBlockInfo, request.SerializeAsString());
  if (response.infos().empty()) co_return std::nullopt;
  std::vector<BlockInfoEntry> entries;
  entries.reserve(static_cast<std::size_t>(response.infos_size()));
  for (const auto& info : response.infos()) entries.push_back(try_from(info));
  // Each entry must be the parent of the one before it, and the first the block asked about:
  // an answer that starts elsewhere would otherwise be stored as this block's ancestry.
  MainBlockHash expected = block_hash;
  for (const BlockInfoEntry& entry : entries) {
    if (entry.first.block_hash != expected) {
      throw Error::invalid_repeated_value<g::GetBlockInfoResponse>("infos", entry_json(entry.first, entry.second));
    }
    expected = entry.first.prev_block_hash;
  }
  co_return entries;
}

asio::awaitable<ChainInfo> get_chain_info_on(State state) {
  auto response = co_await unary<g::GetChainInfoResponse>(std::move(state), kGetChainInfo,
                                                           g::GetChainInfoRequest().SerializeAsString());
  co_return try_from(response);
}

asio::awaitable<std::shared_ptr<detail::StreamState>> subscribe_events_on(State state) {
  g::SubscribeEventsRequest request;
  request.mutable_sidechain_id()->set_value(halvern_types::kSidechainSlot);
  platform::async::SemaphorePermit permit = co_await acquire_slot(*state);
  auto accepted = platform::async::oneshot<std::optional<grpc::Status>>();
  auto items = platform::async::unbounded_channel<StreamReactor::Item>();
  auto reactor =
      std::make_shared<StreamReactor>(request.SerializeAsString(), std::move(accepted.first), std::move(items.first));
  // Owns the call from here on: leaving early (cancelled, refused) cancels it.
  auto stream = std::make_shared<detail::StreamState>(state, reactor, std::move(items.second));
  reactor->start(reactor, *state);
  std::optional<std::optional<grpc::Status>> refused = co_await accepted.second.recv();
  if (refused && *refused && !(*refused)->ok()) raise(Error(from_grpc(**refused)));
  co_return stream;
}

asio::awaitable<platform::bitcoin::Address> create_new_address_on(State state) {
  auto response = co_await unary<g::CreateNewAddressResponse>(std::move(state), kCreateNewAddress,
                                                              g::CreateNewAddressRequest().SerializeAsString());
  std::optional<platform::bitcoin::Address> address;
  try {
    address = platform::bitcoin::Address::parse(response.address());
  } catch (const platform::bitcoin::AddressError&) {
    throw Error::invalid_field_value<g::CreateNewAddressResponse>("address", response.address());
  }
  co_return *address;
}

// Sends `request` to a wallet method and reads the answer's required txid.
template <class Response>
asio::awaitable<MainTxid> wallet_txid_call(State state, const char* method, std::string request) {
  auto response = co_await unary<Response>(std::move(state), method, std::move(request));
  co_return txid_of(response);
}

asio::awaitable<void> propose_on(State state, std::string request) {
  co_await unary<g::ProposeWithdrawalBundleResponse>(std::move(state), kProposeWithdrawalBundle, std::move(request));
}

}  // namespace

asio::awaitable<std::int32_t> Channel::check_health(std::string service) const {
  return check_health_on(state_, std::move(service));
}

EventStream::EventStream(std::shared_ptr<detail::StreamState> state) : state_(std::move(state)) {}
EventStream::EventStream(EventStream&&) noexcept = default;
EventStream& EventStream::operator=(EventStream&&) noexcept = default;
EventStream::~EventStream() = default;

asio::awaitable<std::optional<EventItem>> EventStream::next() { return next_item(state_); }

asio::awaitable<BlockHeaderInfo> ValidatorClient::get_chain_tip() const { return get_chain_tip_on(channel_.state_); }

asio::awaitable<std::optional<std::vector<BlockInfoEntry>>> ValidatorClient::get_block_infos(
    const MainBlockHash& block_hash, std::uint32_t max_ancestors) const {
  return get_block_infos_on(channel_.state_, block_hash, max_ancestors);
}

asio::awaitable<ChainInfo> ValidatorClient::get_chain_info() const { return get_chain_info_on(channel_.state_); }

asio::awaitable<EventStream> ValidatorClient::subscribe_events() const {
  return [](State state) -> asio::awaitable<EventStream> {
    co_return EventStream(co_await subscribe_events_on(std::move(state)));
  }(channel_.state_);
}

asio::awaitable<platform::bitcoin::Address> WalletClient::create_new_address() const {
  return create_new_address_on(channel_.state_);
}

asio::awaitable<MainTxid> WalletClient::create_deposit_tx_to(std::string address, std::uint64_t value_sats,
                                                             std::uint64_t fee_sats) const {
  g::CreateDepositTransactionRequest request;
  request.mutable_sidechain_id()->set_value(halvern_types::kSidechainSlot);
  request.mutable_address()->set_value(std::move(address));
  request.mutable_value_sats()->set_value(value_sats);
  request.mutable_fee_sats()->set_value(fee_sats);
  return wallet_txid_call<g::CreateDepositTransactionResponse>(channel_.state_, kCreateDepositTransaction,
                                                               request.SerializeAsString());
}

asio::awaitable<MainTxid> WalletClient::create_deposit_tx(const halvern_types::address::Address& address,
                                                          std::uint64_t value_sats, std::uint64_t fee_sats) const {
  return create_deposit_tx_to(address.as_base58(), value_sats, fee_sats);
}

asio::awaitable<MainTxid> WalletClient::create_bmm_critical_data_tx(std::uint64_t bid_sats,
                                                                    const halvern_types::hashes::BlockHash& side_block,
                                                                    const MainBlockHash& prev_main_block,
                                                                    std::uint32_t height) const {
  g::CreateBmmCriticalDataTransactionRequest request;
  request.mutable_sidechain_id()->set_value(halvern_types::kSidechainSlot);
  request.mutable_value_sats()->set_value(bid_sats);
  request.mutable_height()->set_value(height);
  *request.mutable_critical_hash() = consensus_hex::encode(side_block.as_bytes());
  *request.mutable_prev_bytes() = reverse_hex::encode(prev_main_block.bytes());
  return wallet_txid_call<g::CreateBmmCriticalDataTransactionResponse>(
      channel_.state_, kCreateBmmCriticalDataTransaction, request.SerializeAsString());
}

asio::awaitable<MainTxid> WalletClient::send_transaction(std::span<const std::uint8_t> payload,
                                                         std::uint64_t fee_sats) const {
  g::SendTransactionRequest request;
  request.mutable_fee_rate()->set_sats(fee_sats);
  *request.mutable_op_return_message() = hex::encode(payload);
  return wallet_txid_call<g::SendTransactionResponse>(channel_.state_, kSendTransaction, request.SerializeAsString());
}

asio::awaitable<void> BlockProducerClient::propose_withdrawal_bundle(const platform::bitcoin::Transaction& bundle) const {
  g::ProposeWithdrawalBundleRequest request;
  request.mutable_sidechain_id()->set_value(halvern_types::kSidechainSlot);
  platform::codec::Bytes encoded = platform::bitcoin::serialize(bundle);
  request.mutable_transaction()->set_value(std::string(encoded.begin(), encoded.end()));
  return propose_on(channel_.state_, request.SerializeAsString());
}

}  // namespace halvern::types::proto::mainchain
