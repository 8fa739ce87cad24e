/*
 * Drives the pool on one io_context over a link that fails each send, and checks the rendered
 * errors and the free permits. The first test reads the failures from the stream; the second drops
 * the receiver before sending, so the failures come from the spawn itself.
 */
#include "lib/net/peer/channel_pool.hpp"

#include <gtest/gtest.h>

#include "platform/async/runtime.hpp"

namespace halvern::net::peer::channel_pool {
namespace {

namespace connection = error::connection;

// A link whose sends fail at once: requests by a broken invariant, heartbeats by a lost stream.
class FailingLink : public Link {
 public:
  asio::awaitable<ReceiveResult> send_request(const Request&) override {
    platform::fatal("boom");
    // Not reached, but a co_return makes the function a coroutine, so the failure arises inside
    // the send task and not at the call.
    co_return ReceiveResult(ResponseMessage(NoBlock{}));
  }
  asio::awaitable<void> send_heartbeat(const PeerState&) override {
    throw connection::SendHeartbeat(connection::Send::closed_stream(nullptr));
    co_return;
  }
};

class ChannelPoolTest : public ::testing::Test {
 protected:
  void run() { async::run_until_idle(ctx); }
  asio::io_context ctx;
  std::shared_ptr<async::BlockingPool> blocking = std::make_shared<async::BlockingPool>(1);
  // Declared last because it is initialised from the two members above.
  async::Handle runtime{ctx.get_executor(), blocking};
};

TEST_F(ChannelPoolTest, FailedSendTasksComeBackAsErrorsAndReturnTheirPermits) {
  auto [pool, receiver] = ChannelPool::make(runtime, std::make_shared<FailingLink>());
  Stream stream = std::move(receiver).into_stream(ctx.get_executor());
  std::vector<std::string> got;
  // The stream and the list are parameters, not captures: the closure is a temporary that is gone
  // before the coroutine resumes, while parameters stay in the coroutine's frame. The loop has no
  // exit, so the consumer is still waiting on the stream when run() returns.
  auto consumer = async::spawn(ctx.get_executor(), [](Stream& s, std::vector<std::string>& out) -> asio::awaitable<void> {
    for (;;) {
      Item item = co_await s.next();
      auto* failed = std::get_if<error::channel_pool::SendMessage>(&item);
      out.push_back(failed ? platform::render_chain(*failed) + (failed->may_reconnect() ? " [reconnect]" : "")
                           : "response");
    }
  }(stream, got));

  auto start = [](ChannelPool& p) -> asio::awaitable<void> {
    p.send_request(Request(GetBlockRequest{}), co_await p.request_limiter().acquire());
    p.send_heartbeat(Heartbeat{}, co_await p.heartbeat_limiter().acquire());
  };
  auto starter = async::spawn(ctx.get_executor(), start(pool));
  testing::internal::CaptureStderr();  // the broken invariant's message
  run();
  testing::internal::GetCapturedStderr();
  // The test does not depend on which of the two failures arrives first.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"Failed to send heartbeat: connection already closed [reconnect]",
                                           "Send request task error: task panicked: boom [reconnect]"}));
  // One permit of each kind was taken, so counts of 10 and 1 show that both failed tasks gave
  // theirs back.
  EXPECT_EQ(pool.request_limiter().available(), kRequestsInFlight);
  EXPECT_EQ(pool.heartbeat_limiter().available(), kHeartbeatsInFlight);
}

TEST_F(ChannelPoolTest, NothingIsSpawnedOnceTheReceiverIsGone) {
  auto made = ChannelPool::make(runtime, std::make_shared<FailingLink>());
  ChannelPool pool = std::move(made.first);
  { Receiver dropped = std::move(made.second); }
  auto attempt = [](ChannelPool& p, std::vector<std::string>& out) -> asio::awaitable<void> {
    try {
      // The permit is taken before the spawn is refused, so the refusal has to release it; the
      // count at the end checks this for requests.
      p.send_request(Request(GetBlockRequest{}), co_await p.request_limiter().acquire());
    } catch (const error::channel_pool::SpawnRequestTask& e) {
      out.push_back(e.text());
    }
    try {
      p.send_heartbeat(Heartbeat{}, co_await p.heartbeat_limiter().acquire());
    } catch (const error::channel_pool::SpawnHeartbeatTask& e) {
      out.push_back(e.text());
    }
  };
  std::vector<std::string> got;
  auto task = async::spawn(ctx.get_executor(), attempt(pool, got));
  run();
  EXPECT_EQ(got, (std::vector<std::string>{"Failed to spawn task to send request message: receiver dropped",
                                           "Failed to spawn task to send heartbeat message: receiver dropped"}));
  EXPECT_EQ(pool.request_limiter().available(), kRequestsInFlight);
}

}  // namespace
}  // namespace halvern::net::peer::channel_pool
