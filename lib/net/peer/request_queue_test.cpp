/*
 * Drives a peer request queue from both ends: requests and heartbeats enter through the sender,
 * and a scripted link keeps each send pending until the test settles it. A background coroutine
 * pulls the stream and stores the text of the errors it yields, while finished requests come out
 * of a separate response channel. Coroutines advance only inside run(), and the queue's clock
 * moves only when a test advances it. The tests therefore repeat one cycle: queue, run, answer or
 * advance, run, check.
 */
#include "lib/net/peer/request_queue.hpp"

#include <gtest/gtest.h>

#include "platform/async/runtime.hpp"
#include "types/test_fixtures.hpp"

namespace halvern::net::peer::request_queue {
namespace {

using namespace std::chrono_literals;
using halvern_types::testing::filled32;
namespace connection = error::connection;

// A peer link whose sends finish when the test says so.
class ScriptedLink : public Link {
 public:
  // Records the request and its answer slot before suspending, so index i names the same request
  // in both vectors, in the order the sends started.
  asio::awaitable<ReceiveResult> send_request(const Request& request) override {
    auto [tx, rx] = async::oneshot<std::optional<ReceiveResult>>();
    requests.push_back(request);
    answers.push_back(std::move(tx));
    ++in_flight;
    // Two layers of optional: fail() sends an empty inner value, and an empty outer one means that
    // no value came at all. Both end in the throw below.
    std::optional<std::optional<ReceiveResult>> got = co_await rx.recv();
    // Counted down before the throw, so a failed send no longer counts as in flight.
    --in_flight;
    // No answer: the request could not be sent.
    if (!got || !*got) throw connection::SendRequest(connection::Send::closed_stream(nullptr));
    co_return std::move(**got);
  }
  // Stays suspended until the test sends on the matching gate; the bool itself is ignored, only
  // its arrival matters.
  asio::awaitable<void> send_heartbeat(const PeerState& state) override {
    auto [tx, rx] = async::oneshot<bool>();
    heartbeats.push_back(state);
    heartbeat_gates.push_back(std::move(tx));
    co_await rx.recv();
  }

  // Settling request i uses up its one-shot sender, so each index can be answered or failed once.
  // at() throws if that request has not reached the link yet.
  void answer(size_t i, ReceiveResult result) { std::move(answers.at(i)).send(std::move(result)); }
  void fail(size_t i) { std::move(answers.at(i)).send(std::nullopt); }

  std::vector<Request> requests;
  std::vector<async::OneshotSender<std::optional<ReceiveResult>>> answers;
  int in_flight = 0;
  std::vector<PeerState> heartbeats;
  std::vector<async::OneshotSender<bool>> heartbeat_gates;
};

// The byte b sets the block hash and so the request's identity; height can be varied on its own to
// build a duplicate.
Request get_block(uint8_t b, std::optional<uint32_t> height = 1) {
  return GetBlockRequest{.block_hash = BlockHash(filled32(b)), .height = height};
}
Request get_headers(uint8_t b) { return GetHeadersRequest{.end = BlockHash(filled32(b)), .height = 10}; }
// Different values give transactions with different hashes, so a series of pushes is not dropped
// as duplicates.
Request push(uint64_t value) {
  PushTransactionRequest r;
  r.transaction.transaction.outputs.push_back({{}, halvern_types::transaction::output::content::Content(value)});
  return r;
}

class RequestQueueTest : public ::testing::Test {
 protected:
  RequestQueueTest() {
    auto [tx, rx] = make(clock);
    sender.emplace(std::move(tx));
    auto [responses_tx, responses_rx] = async::unbounded_channel<PeerResponseItem>();
    responses.emplace(std::move(responses_rx));
    stream.emplace(std::move(rx).into_stream(runtime, link, std::move(responses_tx)));
    // The lambda captures nothing and takes its references as parameters, because a coroutine
    // keeps its parameters but not the temporary closure. The loop goes on after an error, so a
    // test comparing the whole errors vector also checks that there was just one.
    consumer = async::spawn(ctx.get_executor(), [](Stream& s, std::vector<std::string>& out) -> asio::awaitable<void> {
      for (;;) out.push_back(platform::render_chain((co_await s.next())));
    }(*stream, errors));
  }

  void run() { async::run_until_idle(ctx); }
  // The answers that reached the peer-response queue so far.
  std::vector<PeerResponseItem> take_responses() {
    std::vector<PeerResponseItem> out;
    // The loop has no end of its own: run() returns once it is suspended on an empty queue. Items
    // are taken out, so a later call sees only newer ones.
    auto task = async::spawn(ctx.get_executor(), [](async::Receiver<PeerResponseItem>& rx,
                                                    std::vector<PeerResponseItem>& got) -> asio::awaitable<void> {
      for (;;) got.push_back(*co_await rx.next());
    }(*responses, out));
    run();
    return out;
  }

  // Members are destroyed in reverse order, so the context outlives everything built on it, and
  // the consumer handle goes before the stream and errors its coroutine refers to.
  asio::io_context ctx;
  std::shared_ptr<async::BlockingPool> pool = std::make_shared<async::BlockingPool>(1);
  async::Handle runtime{ctx.get_executor(), pool};
  std::shared_ptr<async::ManualClock> clock = std::make_shared<async::ManualClock>();
  std::shared_ptr<ScriptedLink> link = std::make_shared<ScriptedLink>();
  std::optional<Sender> sender;
  std::optional<async::Receiver<PeerResponseItem>> responses;
  std::optional<Stream> stream;
  std::vector<std::string> errors;
  async::JoinHandle<void> consumer;
};

TEST_F(RequestQueueTest, DuplicatesAreDroppedUntilAFailureOrNegativeAnswerForgetsThem) {
  EXPECT_TRUE(sender->send_request(get_block(1)));
  // Equal on the wire, different local fields: the same request.
  EXPECT_FALSE(sender->send_request(get_block(1, 99)));
  EXPECT_TRUE(sender->send_request(get_block(2)));
  EXPECT_TRUE(sender->send_request(get_block(3)));
  run();
  ASSERT_EQ(link->requests.size(), 3u);

  // One answer of each sort: a block, a negative answer and a receive time-out. All three arrive
  // as response items; even the time-out leaves errors empty.
  link->answer(0, ResponseMessage(Block{}));
  link->answer(1, ResponseMessage(NoBlock{BlockHash(filled32(2))}));
  link->answer(2, ReceiveResult(connection::ReceiveResponse(connection::Receive::timeout())));
  run();
  const auto answered = take_responses();
  ASSERT_EQ(answered.size(), 3u);
  EXPECT_EQ(answered[0].request.hash(), get_block(1).hash());
  EXPECT_TRUE(std::holds_alternative<connection::ReceiveResponse>(answered[2].response));

  EXPECT_FALSE(sender->send_request(get_block(1)));  // answered with the block: still known
  EXPECT_TRUE(sender->send_request(get_block(2)));   // NoBlock: may be asked again
  EXPECT_TRUE(sender->send_request(get_block(3)));   // timed out: may be asked again
  run();
  // Three first sends plus the two repeats that were let through; the refused repeat of block 1
  // never reaches the link.
  EXPECT_EQ(link->requests.size(), 5u);
  EXPECT_TRUE(errors.empty());
}

TEST_F(RequestQueueTest, TenRequestsInFlightTheEleventhStartsWhenOneIsAnswered) {
  for (uint8_t b = 0; b < 11; ++b) ASSERT_TRUE(sender->send_request(get_block(b)));
  run();
  EXPECT_EQ(link->requests.size(), 10u);
  // Request 3 finishes ahead of 0 to 2, so a place frees up out of order. Eleven started less one
  // answered leaves ten in flight.
  link->answer(3, ResponseMessage(NoBlock{}));
  run();
  ASSERT_EQ(link->requests.size(), 11u);
  EXPECT_EQ(link->requests[10].hash(), get_block(10).hash());
  EXPECT_EQ(link->in_flight, 10);
}

TEST_F(RequestQueueTest, TheRateHoldsBackTheSixthGetHeadersAndEverythingBehindIt) {
  for (uint8_t b = 0; b < 6; ++b) ASSERT_TRUE(sender->send_request(get_headers(b)));
  // Queued last, the push has to wait behind the sixth GetHeaders. Only five requests are in
  // flight, so the limit of ten is not what holds them.
  ASSERT_TRUE(sender->send_request(push(1)));
  run();
  EXPECT_EQ(link->requests.size(), 5u);
  // Stopping at 199 ms and then adding 1 ms pins the wait at exactly 200 ms.
  clock->advance(199ms);
  run();
  EXPECT_EQ(link->requests.size(), 5u);
  clock->advance(1ms);
  run();
  ASSERT_EQ(link->requests.size(), 6u);
  EXPECT_EQ(link->requests[5].hash(), get_headers(5).hash());
  // The sixth took the limiter 200 ms ahead again; the push conforms 200 µs later.
  clock->advance(199us);
  run();
  EXPECT_EQ(link->requests.size(), 6u);
  clock->advance(1us);
  run();
  ASSERT_EQ(link->requests.size(), 7u);
  EXPECT_EQ(link->requests[6].hash(), push(1).hash());
}

TEST_F(RequestQueueTest, FiveThousandPushesPassTheRateButOnlyTenRunAtOnce) {
  // At the 200 µs a push costs in the rate test, 5000 pushes add up to 1 s, the same as five
  // GetHeaders at 200 ms each.
  for (uint64_t v = 0; v < 5000; ++v) ASSERT_TRUE(sender->send_request(push(v)));
  run();
  size_t answered = 0;
  // Ten answers a round need 500 rounds; the cap of 600 leaves some slack and ends the loop if the
  // queue stalls.
  for (int round = 0; round < 600 && answered < 5000; ++round) {
    ASSERT_LE(link->in_flight, 10);
    // Fixes this round's batch: what starts after this point is answered in the next round.
    const size_t started = link->requests.size();
    for (; answered < started; ++answered) link->answer(answered, ResponseMessage(TransactionAccepted{}));
    run();
  }
  EXPECT_EQ(answered, 5000u);
  EXPECT_EQ(clock->sleepers(), 0u);  // no request waited for the rate
}

TEST_F(RequestQueueTest, AHeartbeatBeingSentHoldsBackTheNext) {
  // The patch numbers 1, 2 and 3 tell the heartbeats apart.
  sender->send_heartbeat(Heartbeat{PeerState{std::nullopt, {0, 0, 1}}});
  sender->send_heartbeat(Heartbeat{PeerState{std::nullopt, {0, 0, 2}}});
  sender->send_heartbeat(Heartbeat{PeerState{std::nullopt, {0, 0, 3}}});
  run();
  ASSERT_EQ(link->heartbeats.size(), 1u);
  std::move(link->heartbeat_gates[0]).send(true);
  run();
  ASSERT_EQ(link->heartbeats.size(), 2u);
  // The second heartbeat follows the first: waiting ones go out in order, and the newest does not
  // replace them.
  EXPECT_EQ(link->heartbeats[1].version.patch, 2u);
  EXPECT_TRUE(take_responses().empty());  // heartbeats produce no item
}

TEST_F(RequestQueueTest, AFailedSendEndsTheStreamWithTheConnectionError) {
  ASSERT_TRUE(sender->send_request(get_block(1)));
  run();
  // Makes the link throw SendRequest. Unlike a receive time-out, which becomes a response item,
  // this comes out of the stream as an error.
  link->fail(0);
  run();
  EXPECT_EQ(errors, std::vector<std::string>{"Failed to send request: connection already closed"});
}

TEST_F(RequestQueueTest, AClosedPeerResponseQueueIsAnError) {
  // Dropping the receiver closes the response channel, so the answer given below has nowhere to
  // go.
  responses.reset();
  ASSERT_TRUE(sender->send_request(get_block(1)));
  run();
  link->answer(0, ResponseMessage(NoBlock{}));
  run();
  EXPECT_EQ(errors, std::vector<std::string>{"Failed to push peer response"});
}

TEST_F(RequestQueueTest, AfterTheStreamIsGoneQueuingFailsAndTheHashIsStillRecorded) {
  // The consumer's coroutine holds a reference to the stream, so it is dropped and the context run
  // before the stream is destroyed.
  consumer = {};
  run();
  stream.reset();
  run();
  // The hash is recorded before queuing fails, so the second attempt is refused as a duplicate and
  // returns false instead of throwing.
  EXPECT_THROW(sender->send_request(get_block(7)), error::request_queue::SendRequest);
  EXPECT_FALSE(sender->send_request(get_block(7)));
  EXPECT_THROW(sender->send_heartbeat(Heartbeat{}), error::request_queue::SendHeartbeat);
}

TEST(RequestHashes, KeepsAtMostItsCapacityOldestOut) {
  RequestHashes hashes(3);
  // With room for three, inserting 4 pushes out 1 and leaves 2, 3 and 4.
  for (uint8_t b = 1; b <= 4; ++b) EXPECT_TRUE(hashes.insert(filled32(b)));
  EXPECT_EQ(hashes.size(), 3u);
  EXPECT_FALSE(hashes.contains(filled32(1)));
  EXPECT_FALSE(hashes.insert(filled32(4)));
  // Leaves 3 and 4. Had 5 not taken the free place, 3 would have been the oldest and the next to
  // go, which is why it is checked below.
  hashes.forget(filled32(2));
  EXPECT_TRUE(hashes.insert(filled32(5)));  // fills the freed place; nothing else goes
  EXPECT_TRUE(hashes.contains(filled32(3)));
  EXPECT_EQ(hashes.size(), 3u);
}

}  // namespace
}  // namespace halvern::net::peer::request_queue
