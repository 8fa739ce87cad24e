// A fair, lazy merge of streams with priority levels.
//
// Unlike `Merge`, which drains its sources eagerly, each source here is read one item ahead at
// most: its forwarding task asks the source for the next item only after the consumer has taken
// the previous one. So a source that waits for something (a peer's next request, a free slot)
// is not asked again while its last item sits unread, and nothing piles up in the merge.
//
// Items are taken from the lowest level that has one ready; within a level, in the order they
// became ready. As every source has at most one item waiting, a source that delivered goes
// behind the other ready sources of its level. A source that ends leaves the merge; the merge
// ends once every source has ended and every item was taken.
#pragma once

#include "platform/async/channel.hpp"
#include "platform/async/merge.hpp"
#include "platform/async/task.hpp"

#include <deque>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform::async {

template <class Item>
class FairMerge {
 public:
  // A merge with `levels` priority levels (0 is served first); forwarders run on `executor`.
  FairMerge(asio::any_io_executor executor, std::size_t levels)
      : executor_(std::move(executor)), state_(std::make_shared<State>(levels)) {}
  FairMerge(FairMerge&&) noexcept = default;
  FairMerge& operator=(FairMerge&&) noexcept = default;

  // Adds a source at `level` whose items become `map(x)`. A source has `next()` returning an
  // awaitable of `std::optional<X>` (ending at nullopt) or of a plain X (never ending). Sources
  // are added before the first `next()`.
  template <class Source, class Map>
  void add(std::size_t level, Source source, Map map) {
    if (level >= state_->queues.size()) platform::fatal("merge level out of range");
    auto [credit_tx, credit_rx] = unbounded_channel<Unit>();
    const std::size_t index = credits_.size();
    credits_.push_back(std::move(credit_tx));
    {
      std::lock_guard lock(state_->mutex);
      ++state_->live;
    }
    forwarders_.push_back(spawn_task(
        executor_, forward(std::move(source), std::move(map), state_, level, index, std::move(credit_rx)),
        [](const Outcome<void>&) {}));
  }

  // Items ready to be taken now.
  std::size_t waiting() const {
    std::lock_guard lock(state_->mutex);
    std::size_t n = 0;
    for (const auto& q : state_->queues) n += q.size();
    return n;
  }

  // The next item; nullopt once every source has ended and every item was taken. Cancelling it
  // takes nothing.
  asio::awaitable<std::optional<Item>> next() {
    std::optional<std::pair<std::size_t, Item>> taken = co_await detail::receive(state_);
    if (!taken) co_return std::nullopt;
    credits_[taken->first].send(Unit{});
    co_return std::move(taken->second);
  }

 private:
  struct State : detail::SingleWaiter {
    explicit State(std::size_t levels) : queues(levels) {}
    std::vector<std::deque<std::pair<std::size_t, Item>>> queues;
    std::size_t live = 0;
    bool ready() const {
      if (live == 0) return true;
      for (const auto& q : queues)
        if (!q.empty()) return true;
      return false;
    }
    std::optional<std::pair<std::size_t, Item>> take() {
      for (auto& q : queues) {
        if (q.empty()) continue;
        std::optional<std::pair<std::size_t, Item>> item(std::move(q.front()));
        q.pop_front();
        return item;
      }
      return std::nullopt;
    }
    void push(std::size_t level, std::size_t index, Item item) {
      {
        std::lock_guard lock(mutex);
        queues[level].emplace_back(index, std::move(item));
      }
      wake_waiter();
    }
  };

  // Counts a source out of the merge however its forwarder ends.
  struct Leave {
    std::shared_ptr<State> state;
    ~Leave() {
      {
        std::lock_guard lock(state->mutex);
        --state->live;
      }
      state->wake_waiter();
    }
  };

  template <class Source, class Map>
  static asio::awaitable<void> forward(Source source, Map map, std::shared_ptr<State> state, std::size_t level,
                                       std::size_t index, Receiver<Unit> credit) {
    Leave leave{state};
    using Got = typename detail::AwaitResult<decltype(source.next())>::type;
    for (;;) {
      if constexpr (detail::IsOptional<Got>::value) {
        auto x = co_await source.next();
        if (!x) co_return;
        state->push(level, index, map(std::move(*x)));
      } else {
        state->push(level, index, map(co_await source.next()));
      }
      if (!co_await credit.next()) co_return;
    }
  }

  asio::any_io_executor executor_;
  std::shared_ptr<State> state_;
  std::vector<Sender<Unit>> credits_;
  std::vector<TaskHandle> forwarders_;
};

}  // namespace platform::async
