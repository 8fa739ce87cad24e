/*
 * Polls a change stream without blocking by passing its receiver back and forth. The receiver
 * moves into a coroutine that awaits one item and hands it back; poll_next takes it out and spawns
 * the next wait with it. At most one wait therefore runs at a time. An empty current_ marks the
 * end, and nothing refills it.
 */
#include "app/util/promise_stream.hpp"

#include <utility>

namespace quorvel_node::util {

namespace {

namespace asio = boost::asio;

asio::awaitable<std::optional<platform::async::WatchReceiver>> next_of(platform::async::WatchReceiver stream) {
  const std::optional<platform::async::Unit> item = co_await stream.next();
  std::optional<platform::async::WatchReceiver> next;
  if (item) next.emplace(std::move(stream));
  co_return next;
}

}  // namespace

PromiseStream::PromiseStream(asio::any_io_executor executor, platform::async::WatchReceiver stream)
    : executor_(std::move(executor)), current_(promise(executor_, std::move(stream))) {}

platform::async::Promise<PromiseStream::Next> PromiseStream::promise(const asio::any_io_executor& executor,
                                                                     platform::async::WatchReceiver stream) {
  return platform::async::Promise<Next>::spawn(executor, next_of(std::move(stream)));
}

PromiseStream::Poll PromiseStream::poll_next() {
  if (!current_) return Poll::Ended;
  std::optional<platform::async::Outcome<Next>> outcome = current_->try_take();
  if (!outcome) return Poll::NothingYet;
  // Cleared before the outcome is examined, so both Ended returns below leave it empty and later
  // calls answer Ended too.
  current_.reset();
  // A task that ended without handing the stream back (aborted, or its run time gone) cannot
  // wait any more: the stream counts as ended.
  if (!outcome->has_value()) return Poll::Ended;
  Next next = std::move(*outcome).value();
  if (!next) return Poll::Ended;
  current_.emplace(promise(executor_, std::move(*next)));
  return Poll::Item;
}

}  // namespace quorvel_node::util
