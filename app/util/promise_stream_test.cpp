#include "app/util/promise_stream.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <optional>

#include "platform/async/runtime.hpp"

namespace quorvel_node::util {
namespace {

using Poll = PromiseStream::Poll;
using platform::async::run_until_idle;

TEST(PromiseStream, OneAnswerPerItemThenEnded) {
  boost::asio::io_context ctx;
  std::optional<platform::async::WatchSender> sender(std::in_place);
  PromiseStream stream(ctx.get_executor(), sender->subscribe());
  // The task has not run yet.
  EXPECT_EQ(stream.poll_next(), Poll::NothingYet);
  // A change stream yields at its first poll.
  run_until_idle(ctx);
  EXPECT_EQ(stream.poll_next(), Poll::Item);
  run_until_idle(ctx);
  EXPECT_EQ(stream.poll_next(), Poll::NothingYet);

  // Several changes between two polls are one item.
  sender->notify();
  sender->notify();
  run_until_idle(ctx);
  EXPECT_EQ(stream.poll_next(), Poll::Item);
  run_until_idle(ctx);
  EXPECT_EQ(stream.poll_next(), Poll::NothingYet);

  sender.reset();
  run_until_idle(ctx);
  EXPECT_EQ(stream.poll_next(), Poll::Ended);
  EXPECT_EQ(stream.poll_next(), Poll::Ended);
}

TEST(PromiseStream, AWaitWhoseRunTimeIsGoneAnswersEnded) {
  platform::async::WatchSender sender;
  std::optional<boost::asio::io_context> ctx(std::in_place);
  PromiseStream stream(ctx->get_executor(), sender.subscribe());
  run_until_idle(*ctx);
  EXPECT_EQ(stream.poll_next(), Poll::Item);
  run_until_idle(*ctx);
  // The pending wait dies with its context; the stream then ends, and dropping it is safe.
  ctx.reset();
  EXPECT_EQ(stream.poll_next(), Poll::Ended);
  EXPECT_EQ(stream.poll_next(), Poll::Ended);
}

TEST(PromiseStream, DroppingItWhileWaitingCancelsTheWait) {
  boost::asio::io_context ctx;
  platform::async::WatchSender sender;
  {
    PromiseStream stream(ctx.get_executor(), sender.subscribe());
    run_until_idle(ctx);
    EXPECT_EQ(stream.poll_next(), Poll::Item);
    run_until_idle(ctx);
  }
  run_until_idle(ctx);
  // Nothing is left waiting on the context.
  EXPECT_EQ(ctx.poll(), 0u);
}

}  // namespace
}  // namespace quorvel_node::util
