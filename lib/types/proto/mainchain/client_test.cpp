/*
 * Tests the enforcer clients over real loopback gRPC against a server that knows nothing of the
 * services: it answers scripted raw bytes by method path and logs the raw bytes it was sent. A
 * test first scripts a path, then blocks the test thread on a client coroutine, then compares the
 * returned record or the thrown `Error`, and sometimes the request log. Because both sides are
 * raw, the tests can pin exact encodings and send answers that no well-behaved server would
 * produce. One mutex in the script guards the replies, the log and every open call's state, since
 * gRPC's threads and the test thread both use them. What happens without an answer to wait for,
 * such as a cancellation reaching the server, is polled with `eventually`.
 */
#include "lib/types/proto/mainchain/client.hpp"

#include <google/protobuf/text_format.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "lib/types/proto/generated.hpp"
#include "platform/async/runtime.hpp"
#include "platform/bitcoin/consensus.hpp"
#include "types/util/hexstr.hpp"
#include "vesk/mainchain/v1/validator.pb.h"
#include "vesk/mainchain/v1/wallet.pb.h"
#include "platform/async/eventually.hpp"
#include "platform/log/log.hpp"

namespace halvern::types::proto::mainchain {
namespace {

namespace asio = boost::asio;
namespace g = generated;
using namespace std::chrono_literals;
using platform::async::testing::eventually;

// What the scripted enforcer answers on one method path.
struct Reply {
  std::vector<std::string> messages;  // raw answer messages, as sent
  grpc::Status status = grpc::Status::OK;
  bool hold = false;  // after the messages, keep the call open until the client cancels it
};

// Builds an answer from protobuf text format. A typo in the text fails the test but does not stop
// it, so the bytes returned then are not the ones meant.
template <class M>
std::string encoded(const std::string& text_proto) {
  M message;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text_proto, &message)) << text_proto;
  return message.SerializeAsString();
}

std::string hex(const std::string& bytes) {
  return halvern_types::util::to_hex(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// A received message may be split over several slices, so they are joined in order; looking at the
// first slice alone could cut a request short.
std::string bytes_of(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  (void)buffer.Dump(&slices);
  std::string out;
  for (const auto& s : slices) out.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return out;
}

// An enforcer that answers raw bytes from a script and records every request it reads.
class Scripted final : public grpc::CallbackGenericService {
 public:
  // Replaces the path's reply for requests read from now on. A call already being answered works
  // from its own copy and is not affected.
  void set(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
  }
  // Returns a copy, so the test can walk the log without the lock while further requests arrive.
  std::vector<std::pair<std::string, std::string>> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t requests_seen() const { return requests().size(); }
  std::size_t cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }

 private:
  class Call;
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* context) override;

  // Guards the three fields below and also the mutable state of every `Call`, whose reactions can
  // run on different gRPC threads.
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::vector<std::pair<std::string, std::string>> requests_;
  std::size_t cancelled_ = 0;
};

// One open call: reads a single request, writes the scripted messages one after another, then
// finishes or holds. It owns itself, from `CreateReactor` until `OnDone`. At most one write is
// outstanding, and `writing_` tells `OnCancel` whether a write's completion is still to come.
class Scripted::Call final : public grpc::ServerGenericBidiReactor {
 public:
  Call(Scripted& owner, std::string path) : owner_(owner), path_(std::move(path)) { StartRead(&in_); }

  void OnReadDone(bool ok) override {
    std::lock_guard lock(owner_.mutex_);
    // The client closed or dropped the call without sending a message; nothing is logged. If
    // `OnCancel` came first the call is already finished and this does nothing.
    if (!ok) return finish_locked(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "no request"));
    // Logged before the reply is looked up, so a call to an unscripted path is counted too, and
    // before anything is answered, so a client that has its answer finds its request in the log.
    owner_.requests_.emplace_back(path_, bytes_of(in_));
    auto found = owner_.replies_.find(path_);
    if (found == owner_.replies_.end()) return finish_locked(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, ""));
    // A copy, because the test may script the path anew while this call is still sending.
    reply_ = found->second;
    write_next();
  }
  // Nothing follows from sent metadata: it is sent on its own only for a held call, which then
  // waits for `OnCancel`.
  void OnSendInitialMetadataDone(bool) override {}
  void OnWriteDone(bool ok) override {
    std::lock_guard lock(owner_.mutex_);
    writing_ = false;
    // `OnCancel` leaves the finish to this place when it finds a write under way, so `cancelled_`
    // has to be checked here or the call would never end.
    if (!ok || cancelled_) return finish_locked(grpc::Status::CANCELLED);
    write_next();
  }
  void OnCancel() override {
    std::lock_guard lock(owner_.mutex_);
    // Counted even when the finish has to wait for the write, so the counter tells that the
    // cancellation arrived, not that the call is over.
    ++owner_.cancelled_;
    cancelled_ = true;
    if (!writing_) finish_locked(grpc::Status::CANCELLED);
  }
  void OnDone() override { delete this; }

 private:
  // Called with the owner's mutex held, inside a reaction: the next message, then holding until
  // the client cancels (when asked to), then the status.
  void write_next() {
    // A cancellation can overtake the read, in which case `OnReadDone` still arrives here with a
    // finished call; starting a write after `Finish` is not allowed.
    if (finished_ || cancelled_) return;
    if (next_ < reply_.messages.size()) {
      grpc::Slice slice(reply_.messages[next_++]);
      // Kept in a member because gRPC reads the buffer until `OnWriteDone`; a local would be gone
      // by then.
      out_ = grpc::ByteBuffer(&slice, 1);
      writing_ = true;
      StartWrite(&out_);
    } else if (reply_.hold) {
      // With no message to carry the headers, they are sent by themselves, so that a subscriber
      // learns its call was accepted although no event comes. After at least one message `next_`
      // is above 0 and the headers have already gone out with the first write.
      if (next_ == 0) StartSendInitialMetadata();
    } else {
      finish_locked(reply_.status);
    }
  }
  void finish_locked(grpc::Status status) {
    // gRPC allows one `Finish` per call, while the end of the script, a failed write and a
    // cancellation can each ask for it; the first one wins.
    if (finished_) return;
    finished_ = true;
    Finish(std::move(status));
  }

  Scripted& owner_;
  std::string path_;
  grpc::ByteBuffer in_, out_;
  Reply reply_;
  std::size_t next_ = 0;
  bool writing_ = false;
  bool cancelled_ = false;
  bool finished_ = false;
};

grpc::ServerGenericBidiReactor* Scripted::CreateReactor(grpc::GenericCallbackServerContext* context) {
  // Not a leak: the call deletes itself in `OnDone`, the last reaction gRPC delivers.
  return new Call(*this, context->method());
}

// The scripted enforcer on a loopback port, and a client channel to it.
class Enforcer {
 public:
  // Port 0 lets the system choose a free port; `BuildAndStart` writes the bound one to `port_`, so
  // `url()` is usable once the constructor returns.
  explicit Enforcer(int port = 0) {
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:" + std::to_string(port), grpc::InsecureServerCredentials(), &port_);
    builder.RegisterCallbackGenericService(&script);
    server_ = builder.BuildAndStart();
  }
  // The deadline matters for held calls: without one, `Shutdown` would wait until their clients
  // let go. After one second it cancels what is left.
  ~Enforcer() { server_->Shutdown(std::chrono::system_clock::now() + 1s); }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Declared before `server_` and so destroyed after it, since open calls refer to the script.
  Scripted script;

 private:
  int port_ = 0;
  std::unique_ptr<grpc::Server> server_;
};

const std::string kTip = "/vesk.mainchain.v1.ValidatorService/GetChainTip";
const std::string kBlockInfo = "/vesk.mainchain.v1.ValidatorService/GetBlockInfo";
const std::string kSubscribe = "/vesk.mainchain.v1.ValidatorService/SubscribeEvents";

// The trailing space lets fields be strung together into one text.
std::string header_hex_field(const std::string& name, const std::string& text) {
  return name + " { hex { value: \"" + text + "\" } } ";
}

// Header text of a block whose hash shows as `hash` and whose parent shows as `parent`.
std::string header_text(const std::string& hash, const std::string& parent) {
  // Sets no height, so the header converts with height 0, as the JSON expected in the walk test
  // shows.
  return header_hex_field("block_hash", hash) + header_hex_field("prev_block_hash", parent) + header_hex_field("work", std::string(64, '0'));
}

// A 32-byte hash as 64 equal hex digits, so `c` must be a hex digit. Such a hash reads the same in
// either byte order, so tests using it say nothing about byte order.
std::string shown(char c) { return std::string(64, c); }

template <class T>
T run(platform::async::Runtime& rt, asio::awaitable<T> body) {
  return rt.block_on(std::move(body));
}

// Runs a call that must fail and hands back its `Error`. Any other exception passes through and
// fails the test. If the call succeeds the failure is recorded and a dummy error returned, because
// the function has to return something.
Error failure_of(platform::async::Runtime& rt, auto body) {
  try {
    rt.block_on(std::move(body));
  } catch (const Error& e) {
    return e;
  }
  ADD_FAILURE() << "the call succeeded";
  return Error::missing_field("", "");
}

// The order of the members matters: the channel needs the enforcer's port, and on the way out
// clients and channel go before the server, and the server before the runtime.
class Client : public ::testing::Test {
 protected:
  platform::async::Runtime rt{2, 1};
  Enforcer enforcer;
  Channel channel = Channel::open(enforcer.url());
  ValidatorClient validator{channel};
  WalletClient wallet{channel};
};

TEST_F(Client, RequestsAreByteExact) {
  // One encoding serves three methods, because their answers carry the txid in the same field with
  // the same type.
  const std::string txid_answer = encoded<g::CreateDepositTransactionResponse>(header_hex_field("txid", shown('a')));
  for (const char* method : {"CreateDepositTransaction", "CreateBmmCriticalDataTransaction", "SendTransaction"}) {
    enforcer.script.set(std::string("/vesk.mainchain.v1.WalletService/") + method, {{txid_answer}});
  }
  // One message of zero bytes, which decodes to a message with nothing set. That differs from an
  // empty list, which sends no message at all.
  enforcer.script.set("/vesk.mainchain.v1.BlockProducerService/ProposeWithdrawalBundle", {{""}});
  enforcer.script.set(kBlockInfo, {{""}});
  // The stream ends at once with OK, which still counts as an accepted call.
  enforcer.script.set(kSubscribe, {{}, grpc::Status::OK});
  enforcer.script.set("/grpc.health.v1.Health/Check", {{"\x08\x01"}});

  std::array<std::uint8_t, 32> stored{};
  // Ascending bytes make the order visible: the main hash must go out as reversed text, the side
  // hash as text in stored order.
  for (std::size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<std::uint8_t>(i);
  const MainBlockHash main_hash(stored);  // shown as 1f1e...00
  const std::string shown_main = main_hash.to_string();
  const halvern_types::hashes::BlockHash side_hash(stored);  // shown as 0001...1f
  const halvern_types::address::Address address(std::array<std::uint8_t, 20>{7});
  platform::bitcoin::Transaction bundle;
  bundle.version = 2;
  const std::string bundle_bytes = [&] {
    auto b = platform::bitcoin::serialize(bundle);
    return std::string(b.begin(), b.end());
  }();

  EXPECT_EQ(run(rt, channel.check_health("vesk.mainchain.v1.ValidatorService")), 1);
  EXPECT_EQ(run(rt, validator.get_block_infos(main_hash, 300)), std::nullopt);
  // Zero ancestors is a value of its own: the request must carry the field as `1800` and not leave
  // it out.
  EXPECT_EQ(run(rt, validator.get_block_infos(main_hash, 0)), std::nullopt);
  { auto stream = run(rt, validator.subscribe_events()); }
  run(rt, wallet.create_deposit_tx(address, 1000, 10));
  run(rt, wallet.create_bmm_critical_data_tx(5, side_hash, main_hash));
  run(rt, wallet.send_transaction(std::vector<std::uint8_t>{0xde, 0xad}, 0));
  run(rt, BlockProducerClient(channel).propose_withdrawal_bundle(bundle));

  const std::string base58 = address.as_base58();
  const std::string ascii_main = hex(shown_main);
  const std::string ascii_side = hex(halvern_types::util::to_hex(stored));
  // Each tag byte is the field number times 8 plus the wire type, so `0a` is field 1 with a
  // length. `12020858` is field 2, two bytes long, holding field 1 as a varint: 0x58, sidechain
  // 88. 300 becomes `ac02`: the low seven bits 0x2c with the continuation bit, then 300 / 128 = 2.
  // A hash nests as 64 characters (`40`), 66 (`42`) and 68 (`44`) bytes. The lengths computed with
  // `char(...)` are single-byte varints, right only below 128.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"/grpc.health.v1.Health/Check", "0a22" + hex("vesk.mainchain.v1.ValidatorService")},
      {kBlockInfo, "0a440a420a40" + ascii_main + "12020858" + "18ac02"},
      {kBlockInfo, "0a440a420a40" + ascii_main + "12020858" + "1800"},
      {kSubscribe, "0a020858"},
      {"/vesk.mainchain.v1.WalletService/CreateDepositTransaction",
       "0a020858" + std::string("12") + hex(std::string(1, char(base58.size() + 2))) + "0a" +
           hex(std::string(1, char(base58.size()))) + hex(base58) + "1a0308e807" + "2202080a"},
      {"/vesk.mainchain.v1.WalletService/CreateBmmCriticalDataTransaction",
       "0a020858" "12020805" "1a00" "22440a420a40" + ascii_side + "2a440a420a40" + ascii_main},
      {"/vesk.mainchain.v1.WalletService/SendTransaction", "12021000" "1a080a060a0464656164"},
      {"/vesk.mainchain.v1.BlockProducerService/ProposeWithdrawalBundle",
       "0a020858" "12" + hex(std::string(1, char(bundle_bytes.size() + 2))) + "0a" +
           hex(std::string(1, char(bundle_bytes.size()))) + hex(bundle_bytes)},
  };
  // The order is fixed because each `run` above waits for its call before the next one starts.
  auto requests = enforcer.script.requests();
  ASSERT_EQ(requests.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(requests[i].first, expected[i].first);
    EXPECT_EQ(hex(requests[i].second), expected[i].second) << requests[i].first;
  }
}

TEST_F(Client, BlockInfosMustWalkBackFromTheBlockAskedAbout) {
  const MainBlockHash asked = MainBlockHash::parse(shown('c'));
  auto entry = [](char hash, char parent) {
    return "infos { header_info { " + header_text(shown(hash), shown(parent)) + "} block_info { } } ";
  };
  struct Case {
    std::string name;
    std::string answer;
    std::optional<std::string> offending;  // the JSON value of the error, or success
  };
  // An entry is shown as the pair of header and block information; what the text format left out
  // appears as 0, null or an empty list.
  const std::string json_of_a = R"([{"block_hash":")" + shown('a') + R"(","prev_block_hash":")" + shown('9') +
                                R"(","height":0,"work":")" + std::string(64, '0') + R"("},{"bmm_commitment":null,"events":[]}])";
  // Each entry must be the parent named by the one before it. In the third case `b` names `d`, so
  // the following `a` is at fault; in the fourth the first entry `a` is not the block `c` asked
  // about. Both blame the same entry, hence one JSON text.
  const std::vector<Case> cases = {
      {"one entry", entry('c', 'b'), std::nullopt},
      {"three walking back", entry('c', 'b') + entry('b', 'a') + entry('a', '9'), std::nullopt},
      {"third breaks the walk", entry('c', 'b') + entry('b', 'd') + entry('a', '9'), json_of_a},
      {"first is another block", entry('a', '9') + entry('9', '8'), json_of_a},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    enforcer.script.set(kBlockInfo, {{encoded<g::GetBlockInfoResponse>(c.answer)}});
    if (!c.offending) {
      auto entries = run(rt, validator.get_block_infos(asked, 5));
      ASSERT_TRUE(entries);
      EXPECT_EQ(entries->front().first.block_hash, asked);
      continue;
    }
    Error e = failure_of(rt, validator.get_block_infos(asked, 5));
    EXPECT_EQ(e.kind(), Error::Kind::InvalidRepeatedValue);
    EXPECT_EQ(e.field_name(), "infos");
    EXPECT_EQ(e.message_name(), "vesk.mainchain.v1.GetBlockInfoResponse");
    EXPECT_EQ(e.value(), *c.offending);
  }
}

TEST_F(Client, FailedCallsAndMalformedAnswers) {
  const std::string address_path = "/vesk.mainchain.v1.WalletService/CreateNewAddress";
  struct Case {
    std::string name;
    Reply reply;
    std::string text;  // the error's display text
  };
  // In the third answer `0a 02` opens a two-byte header and `1a 00` is its field 3 sent with a
  // length, where `height` is a varint. The string needs its explicit size 4 because it contains a
  // zero byte. The last case decodes well and fails only in the conversion, so its text has no
  // status code.
  const std::vector<Case> cases = {
      {"status as sent", {{}, grpc::Status(grpc::StatusCode::NOT_FOUND, "no such block")},
       "code: 'Some requested entity was not found', message: \"no such block\""},
      {"no answer message", {{}, grpc::Status::OK}, "code: 'Internal error', message: \"Missing response message.\""},
      {"height sent length-delimited", {{std::string("\x0a\x02\x1a\x00", 4)}},
       "code: 'Internal error', message: \"failed to decode Protobuf message: BlockHeaderInfo.height: "
       "GetChainTipResponse.block_header_info: invalid wire type: LengthDelimited (expected Varint)\""},
      {"empty answer", {{""}}, "Missing field in message `vesk.mainchain.v1.GetChainTipResponse`: `block_header_info`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    enforcer.script.set(kTip, c.reply);
    Error e = failure_of(rt, validator.get_chain_tip());
    EXPECT_EQ(std::string(e.what()), c.text);
  }

  enforcer.script.set(address_path, {{encoded<g::CreateNewAddressResponse>("address: \"\"")}});
  Error empty = failure_of(rt, wallet.create_new_address());
  EXPECT_EQ(empty.kind(), Error::Kind::InvalidFieldValue);
  EXPECT_EQ(empty.message_name(), "vesk.mainchain.v1.CreateNewAddressResponse");
  EXPECT_EQ(empty.value(), "");
  enforcer.script.set(address_path, {{encoded<g::CreateNewAddressResponse>("address: \"bcrt1qw508d6qejxtdg4y5r3zarvary0c5xw7kygt080\"")}});
  EXPECT_EQ(run(rt, wallet.create_new_address()).to_string(), "bcrt1qw508d6qejxtdg4y5r3zarvary0c5xw7kygt080");

  // A txid wrapper without its text names the wrapper, not the txid field.
  enforcer.script.set("/vesk.mainchain.v1.WalletService/SendTransaction",
                      {{encoded<g::SendTransactionResponse>("txid { }")}});
  Error no_text = failure_of(rt, wallet.send_transaction(std::vector<std::uint8_t>{1}, 1000));
  EXPECT_EQ(no_text.message_name(), "vesk.common.v1.ReverseHex");
  EXPECT_EQ(no_text.field_name(), "hex");
}

TEST(ClientLimits, AnAnswerAboveTheReceiveLimitFails) {
  platform::async::Runtime rt(1, 1);
  Enforcer enforcer;
  enforcer.script.set(kTip, {{encoded<g::GetChainTipResponse>("block_header_info { " + header_text(shown('a'), shown('b')) + "}")}});
  ChannelOptions small;
  // The three 64-digit texts of the header alone exceed this limit.
  small.max_receive_message_size = 64;
  ValidatorClient validator(Channel::open(enforcer.url(), small));
  Error e = failure_of(rt, validator.get_chain_tip());
  ASSERT_NE(e.status(), nullptr);
  EXPECT_EQ(e.status()->code, Status::Code::OutOfRange);
  EXPECT_TRUE(e.status()->message.starts_with("Error, decoded message length too large: found ")) << e.what();

  // The default limit takes answers far above gRPC's own 4 MiB.
  const std::string one = encoded<g::GetBlockInfoResponse>("infos { header_info { " + header_text(shown('a'), shown('b')) +
                                                           "} block_info { } }");
  std::string big;
  // Parsing joined protobuf messages appends their repeated fields, so this is one answer with
  // 40,000 entries. Each holds at least 192 bytes of hash text, about 7.7 million bytes together
  // against 4,194,304.
  for (int i = 0; i < 40'000; ++i) big += one;  // a repeated field: the entries concatenated
  ASSERT_GT(big.size(), 4u << 20);
  enforcer.script.set(kBlockInfo, {{big}});
  // The first entry is the block asked about, but the second is `a` again where `b` was due.
  // Reaching that verdict proves the whole answer was received and decoded; a size failure would
  // be of kind `Grpc`.
  Error walk = failure_of(rt, ValidatorClient(Channel::open(enforcer.url())).get_block_infos(MainBlockHash::parse(shown('a')), 5));
  EXPECT_EQ(walk.kind(), Error::Kind::InvalidRepeatedValue);  // received whole, then judged
}

// Counts the channel's "waiting for a call slot" lines: the third call's own word that it parked.
class SlotWaits : public platform::log::Sink {
 public:
  bool enabled(platform::log::Level, std::string_view target) const override {
    return target == kInFlightTarget;
  }
  void write(const platform::log::Event&) override { ++count; }
  // Atomic because the runtime's worker writes the lines while the test thread polls the count.
  std::atomic<int> count = 0;
};

TEST(ClientLimits, AtMostTheConfiguredNumberOfCallsAreInFlight) {
  auto waits = std::make_shared<SlotWaits>();
  platform::log::set_sink(waits);
  platform::async::Runtime rt(1, 1);  // one worker: the calls take their slots in spawning order
  Enforcer enforcer;
  // Held without an answer, so a call keeps its slot until the client cancels it.
  enforcer.script.set(kTip, {{}, grpc::Status::OK, true});
  ChannelOptions two;
  two.max_in_flight = 2;
  ValidatorClient validator(Channel::open(enforcer.url(), two));
  std::vector<platform::async::JoinHandle<BlockHeaderInfo>> calls;
  for (int i = 0; i < 3; ++i) calls.push_back(rt.handle().spawn(validator.get_chain_tip()));
  // The third call says it waits for a slot; only a freed slot lets it on.
  ASSERT_TRUE(eventually([&] { return enforcer.script.requests_seen() >= 2 && waits->count.load() >= 1; }));
  // The wait above accepts two or more; this makes sure that the third request did not reach the
  // enforcer.
  EXPECT_EQ(enforcer.script.requests_seen(), 2u);

  // Aborting the first task cancels its call, which frees its slot for the third.
  calls.erase(calls.begin());
  ASSERT_TRUE(eventually([&] { return enforcer.script.requests_seen() >= 3 && enforcer.script.cancelled() >= 1; }));
  EXPECT_EQ(enforcer.script.requests_seen(), 3u);
  EXPECT_EQ(enforcer.script.cancelled(), 1u);
  // Aborts the two calls still held before the sink is removed.
  calls.clear();
  platform::log::set_sink(nullptr);
}

std::string connect_item(char hash) {
  return encoded<g::SubscribeEventsResponse>("event { connect_block { header_info { " + header_text(shown(hash), shown('0')) +
                                             "} block_info { } } }");
}

TEST_F(Client, EventStreamItems) {
  const std::string disconnect = encoded<g::SubscribeEventsResponse>("event { disconnect_block { " + header_hex_field("block_hash", shown('d')) + "} }");
  // Decodes well but has none of the event's choices set, so only the conversion fails and the
  // stream can go on.
  const std::string no_choice = encoded<g::SubscribeEventsResponse>("event { }");
  // A malformed item is an error and the stream goes on; the enforcer's end ends it.
  enforcer.script.set(kSubscribe, {{connect_item('a'), no_choice, disconnect}});
  {
    EventStream stream = run(rt, validator.subscribe_events());
    auto first = run(rt, stream.next());
    ASSERT_TRUE(first && std::holds_alternative<Event>(*first));
    EXPECT_EQ(std::get<ConnectBlock>(std::get<Event>(*first)).header_info.block_hash, MainBlockHash::parse(shown('a')));
    auto second = run(rt, stream.next());
    ASSERT_TRUE(second && std::holds_alternative<Error>(*second));
    EXPECT_EQ(std::get<Error>(*second).message_name(), "vesk.mainchain.v1.SubscribeEventsResponse.Event");
    auto third = run(rt, stream.next());
    ASSERT_TRUE(third && std::holds_alternative<Event>(*third));
    EXPECT_EQ(std::get<DisconnectBlock>(std::get<Event>(*third)).block_hash, MainBlockHash::parse(shown('d')));
    EXPECT_EQ(run(rt, stream.next()), std::nullopt);
  }
  // A failure status is the last item; so is an answer that does not decode.
  for (const Reply& reply : {Reply{{connect_item('a')}, grpc::Status(grpc::StatusCode::INTERNAL, "boom")},
                             Reply{{connect_item('a'), "\xff", connect_item('b')}, grpc::Status::OK, true}}) {
    // The second reply stays open after its messages, so the stream's end there must come from the
    // client: `\xff` is a varint cut off after its first byte, and the `b` event behind it must
    // never be delivered.
    enforcer.script.set(kSubscribe, reply);
    EventStream stream = run(rt, validator.subscribe_events());
    auto first = run(rt, stream.next());
    ASSERT_TRUE(first && std::holds_alternative<Event>(*first));
    auto last = run(rt, stream.next());
    ASSERT_TRUE(last && std::holds_alternative<Error>(*last));
    ASSERT_NE(std::get<Error>(*last).status(), nullptr);
    EXPECT_EQ(std::get<Error>(*last).status()->code, Status::Code::Internal);
    EXPECT_EQ(run(rt, stream.next()), std::nullopt);
  }
  // A refused call fails the operation itself.
  enforcer.script.set(kSubscribe, {{}, grpc::Status(grpc::StatusCode::UNAVAILABLE, "not yet")});
  // A failure status without any message fails `subscribe_events` itself; after a first message
  // the same kind of status would be an item of the stream.
  Error refused = failure_of(rt, validator.subscribe_events());
  EXPECT_EQ(refused.status()->code, Status::Code::Unavailable);
  EXPECT_EQ(refused.status()->message, "not yet");
}

TEST_F(Client, DroppingTheStreamCancelsTheCall) {
  enforcer.script.set(kSubscribe, {{}, grpc::Status::OK, true});
  {
    EventStream stream = run(rt, validator.subscribe_events());
    // `subscribe_events` returned because of the headers alone; the held call must stay open as
    // long as the stream lives.
    EXPECT_EQ(enforcer.script.cancelled(), 0u);
  }
  ASSERT_TRUE(eventually([&] { return enforcer.script.cancelled() > 0; }));
  EXPECT_EQ(enforcer.script.cancelled(), 1u);
}

// A channel dropped while gRPC is still finishing its last call must let go of gRPC's objects on
// our side, never on gRPC's completion threads (where it once freed the completion queue that
// thread was polling). No server runs in this process meanwhile: a server shares that queue and
// would keep it alive.
TEST(ClientConnection, ChannelsDroppedAsTheirCallsEnd) {
  platform::async::Runtime rt(2, 1);
  // The temporary enforcer below picks a free port and releases it at the end of its statement.
  int port = 0;
  { port = Enforcer().port(); }  // a port nobody serves now
  // Each round drops its channel right after two failed calls, one unary and one streaming. The
  // race is with gRPC's threads, so many rounds are needed to give it a chance to show.
  for (int round = 0; round < 100; ++round) {
    ValidatorClient validator(Channel::open("http://127.0.0.1:" + std::to_string(port)));
    EXPECT_EQ(failure_of(rt, validator.get_chain_tip()).status()->code, Status::Code::Unavailable);
    EXPECT_EQ(failure_of(rt, validator.subscribe_events()).status()->code, Status::Code::Unavailable);
  }
}

TEST(ClientConnection, ConnectsLazilyAndAgainOnceTheEnforcerIsUp) {
  platform::async::Runtime rt(1, 1);
  int port = 0;
  { port = Enforcer().port(); }  // a port nobody serves now
  ChannelOptions quick;
  // A call made during the back-off fails at once, so the default of five seconds would leave the
  // polling below with failures for much longer.
  quick.max_reconnect_backoff = 100ms;
  ValidatorClient validator(Channel::open("http://127.0.0.1:" + std::to_string(port), quick));
  Error down = failure_of(rt, validator.get_chain_tip());
  EXPECT_EQ(down.status()->code, Status::Code::Unavailable);

  Enforcer enforcer(port);
  ASSERT_EQ(enforcer.port(), port);
  enforcer.script.set(kTip, {{encoded<g::GetChainTipResponse>("block_header_info { " + header_text(shown('a'), shown('b')) + "}")}});
  std::optional<BlockHeaderInfo> tip;
  // The same client is used throughout: the channel must recover by itself. Failures with `Error`
  // just mean another attempt.
  ASSERT_TRUE(eventually([&] {
    try {
      tip = rt.block_on(validator.get_chain_tip());
    } catch (const Error&) {
    }
    return tip.has_value();
  }));
  EXPECT_EQ(tip->block_hash, MainBlockHash::parse(shown('a')));
}

TEST(ClientConnection, UrlsBecomeTargetsOrErrors) {
  // Scheme and host are lowercased, an IPv6 address keeps its brackets, and a missing port comes
  // from the scheme. Opening connects nothing, so the hosts need not exist.
  const std::vector<std::pair<std::string, std::string>> good = {
      {"http://127.0.0.1:50051", "127.0.0.1:50051"},
      {"http://localhost:50051/", "localhost:50051"},
      {"HTTP://LocalHost:1", "localhost:1"},
      {"http://[::1]:8080", "[::1]:8080"},
      {"https://example.com", "example.com:443"},
      {"http://example.com", "example.com:80"},
  };
  for (const auto& [url, target] : good) EXPECT_EQ(Channel::open(url).target(), target) << url;
  // 65536 is one above the largest port, and a colon with no port behind it is refused instead of
  // taken as the default. Only the exception's type is checked, not its `kind()`.
  for (const char* bad : {"localhost:50051", "ftp://h:1", "http://h:0", "http://h:65536", "http://h:x", "http://h:",
                          "http://[::1", "http://[::1]x", "http://u@h:1", "http://h:1/path", "http://h:1?q", "http://:1",
                          "http://exa mple.com:1"}) {
    EXPECT_THROW(Channel::open(bad), InvalidUrl) << bad;
  }
}

}  // namespace
}  // namespace halvern::types::proto::mainchain
