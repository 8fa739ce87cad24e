#include "lib/net/peer/mailbox.hpp"

#include <gtest/gtest.h>

#include "platform/async/eventually.hpp"
#include "platform/async/task.hpp"
#include "lib/net/peer/test_support.hpp"

namespace halvern::net::peer::mailbox {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace quic = platform::quic;
using platform::async::testing::eventually;

const uint32_t kMailboxMagic = network_magic(halvern_types::Network::Regtest);

// A raw peer dialling our endpoint; our side's mailbox stream over the accepted connection, on a
// manual clock.
struct Fixture {
  platform::async::Runtime rt{2, 2};
  testing::LoopbackLink link{rt};
  std::optional<quic::Connection>& peer = link.dialled;
  std::shared_ptr<platform::async::ManualClock> clock = std::make_shared<platform::async::ManualClock>();
  std::shared_ptr<std::atomic<bool>> received = std::make_shared<std::atomic<bool>>(false);
  std::optional<Sender> sender;
  std::optional<ReceiverStream> stream;

  Fixture() {
    std::optional<quic::Connection>& ours = link.accepted;
    auto [tx, rx] = make(rt.handle(), Timing{clock});
    sender.emplace(std::move(tx));
    stream.emplace(std::move(rx).into_stream(Connection(*ours, kMailboxMagic, clock), received));
  }
  ~Fixture() {
    stream.reset();
    sender.reset();
  }

  void peer_sends(const Bytes& bytes) {
    rt.block_on([](quic::Connection c, Bytes b) -> asio::awaitable<void> {
      quic::BiStream s = co_await c.open_bi(10s);
      co_await s.send.write_all(b, 10s);
      s.send.finish();
    }(*peer, bytes));
  }
  MailboxItem next() {
    std::optional<MailboxItem> item = rt.block_on(stream->next());
    if (!item) throw std::runtime_error("mailbox ended");
    return std::move(*item);
  }
  // Sends the net task's message and waits until it is ready to be taken.
  void message_ready() {
    const std::size_t before = stream->waiting();
    sender->internal_message_tx.send(internal_message::Headers{PeerStateId{}});
    ASSERT_TRUE(eventually([&] { return stream->waiting() > before; }));
  }
};

TEST(Mailbox, TickComesFirstAndThenEverySecond) {
  Fixture f;
  f.sender->internal_message_tx.send(internal_message::Headers{PeerStateId{}});
  ASSERT_TRUE(eventually([&] { return f.stream->waiting() == 2; }));  // the tick and the message
  EXPECT_TRUE(std::holds_alternative<Heartbeat>(f.next()));
  EXPECT_TRUE(std::holds_alternative<InternalMessage>(f.next()));
  // The clock has not moved: a later message is not preceded by a tick.
  f.message_ready();
  EXPECT_EQ(f.stream->waiting(), 1u);
  EXPECT_TRUE(std::holds_alternative<InternalMessage>(f.next()));
  f.clock->advance(1s);
  EXPECT_TRUE(std::holds_alternative<Heartbeat>(f.next()));
}

TEST(Mailbox, AThirdAnswerOfAKindWaitsForAFreeSlot) {
  Fixture f;
  EXPECT_TRUE(std::holds_alternative<Heartbeat>(f.next()));
  const Bytes get_headers = encode_request(kMailboxMagic, Request(GetHeadersRequest{}));
  for (int i = 0; i < 3; ++i) f.peer_sends(get_headers);
  f.peer_sends(encode_heartbeat(kMailboxMagic, PeerState{}));

  std::vector<PeerRequest> held;
  for (int i = 0; i < 2; ++i) {
    MailboxItem item = f.next();
    ASSERT_TRUE(std::holds_alternative<PeerRequest>(item));
    held.push_back(std::get<PeerRequest>(std::move(item)));
    EXPECT_TRUE(held.back().slot.has_value());
  }
  EXPECT_TRUE(f.received->load());
  // Both header slots are taken: the reader waits, the heartbeat behind the third request too. A
  // message of the net task, sent after them, is served alone.
  f.message_ready();
  EXPECT_TRUE(std::holds_alternative<InternalMessage>(f.next()));
  EXPECT_EQ(f.stream->waiting(), 0u);
  held.pop_back();  // an answer finished
  MailboxItem third = f.next();
  ASSERT_TRUE(std::holds_alternative<PeerRequest>(third));
  EXPECT_TRUE(std::holds_alternative<GetHeadersRequest>(std::get<PeerRequest>(third).message));
  MailboxItem heartbeat = f.next();
  ASSERT_TRUE(std::holds_alternative<PeerRequest>(heartbeat));
  EXPECT_TRUE(std::holds_alternative<peer::Heartbeat>(std::get<PeerRequest>(heartbeat).message));
  EXPECT_FALSE(std::get<PeerRequest>(heartbeat).slot.has_value());
}

TEST(Mailbox, AFailedBlockingTaskComesBeforeOtherItems) {
  Fixture f;
  EXPECT_TRUE(std::holds_alternative<Heartbeat>(f.next()));
  f.sender->blocking_task_tx.send(
      []() -> std::optional<error::blocking_task::TaskError> { platform::fatal("broken"); });
  f.sender->internal_message_tx.send(internal_message::Headers{PeerStateId{}});
  ASSERT_TRUE(eventually([&] { return f.stream->waiting() == 2; }));  // the failure and the message
  MailboxItem item = f.next();
  ASSERT_TRUE(std::holds_alternative<error::mailbox::Error>(item));
  const auto& e = std::get<error::mailbox::Error>(item);
  EXPECT_EQ(e.kind(), error::mailbox::Error::Kind::BlockingTask);
  EXPECT_EQ(platform::render_chain(e).rfind("Blocking task error: Failed to execute blocking task to completion", 0),
            0u);
}

}  // namespace
}  // namespace halvern::net::peer::mailbox
