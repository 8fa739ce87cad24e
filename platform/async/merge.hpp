// A fair merge of streams: one stream of items in the order in which they arrived from any of
// its sources, so no busy source can starve the others.
//
// A source is anything with `next()` returning an awaitable of `std::optional<X>` (it ends at
// nullopt) or of a plain X (it never ends); the merge maps each X into its own item type.
// Each source is drained by a forwarding task into one unbounded queue, so taking from the merge
// is a plain channel receive: cancelling `next()` loses no item.
#pragma once

#include "platform/async/channel.hpp"
#include "platform/async/task.hpp"

#include <type_traits>
#include <vector>

namespace platform::async {

namespace detail {

template <class A>
struct AwaitResult;
template <class T>
struct AwaitResult<asio::awaitable<T>> {
  using type = T;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

}  // namespace detail

template <class Item>
class Merge {
 public:
  explicit Merge(asio::any_io_executor executor) : executor_(std::move(executor)) {
    auto [tx, rx] = unbounded_channel<Item>();
    tx_.emplace(std::move(tx));
    rx_.emplace(std::move(rx));
  }

  // Adds a source whose items become `map(x)`. Sources are added before the first `next()`.
  template <class Source, class Map>
  void add(Source source, Map map) {
    if (!tx_) platform::fatal("source added to a merge that is being read");
    forwarders_.push_back(spawn_task(executor_, forward(std::move(source), std::move(map), *tx_),
                                     [](const Outcome<void>&) {}));
  }
  // Adds a source whose items convert to Item.
  template <class Source>
  void add(Source source) {
    add(std::move(source), [](auto&& x) { return Item(std::forward<decltype(x)>(x)); });
  }

  // The next item; nullopt once every source has ended and every item was taken.
  asio::awaitable<std::optional<Item>> next() {
    tx_.reset();
    return rx_->next();
  }

 private:
  // Forwards until the source ends, fails, or the merge is gone. The only suspension is the
  // source's own `next()`, so aborting the forwarder loses nothing that was taken from it.
  template <class Source, class Map>
  static asio::awaitable<void> forward(Source source, Map map, Sender<Item> tx) {
    using Got = typename detail::AwaitResult<decltype(source.next())>::type;
    for (;;) {
      if constexpr (detail::IsOptional<Got>::value) {
        auto x = co_await source.next();
        if (!x) co_return;
        if (!tx.send(map(std::move(*x))).sent()) co_return;
      } else {
        if (!tx.send(map(co_await source.next())).sent()) co_return;
      }
    }
  }

  asio::any_io_executor executor_;
  std::optional<Sender<Item>> tx_;
  std::optional<Receiver<Item>> rx_;
  std::vector<TaskHandle> forwarders_;
};

}  // namespace platform::async
