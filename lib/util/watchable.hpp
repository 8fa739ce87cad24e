// Stores that offer a change stream.
#pragma once

#include "platform/async/channel.hpp"

#include <concepts>
#include <optional>

namespace halvern::util::watchable {

// A stream of T: `next()` yields the next item, or nullopt once the stream has ended.
template <class S, class T>
concept Stream = requires(S stream) {
  { stream.next() } -> std::same_as<boost::asio::awaitable<std::optional<T>>>;
};

// A store whose `watch()` returns a stream of its changes. Stores that only signal that
// something changed use unit items (`platform::async::WatchReceiver`): one item at the first poll,
// then one per batch of committed changes; the consumer reads the store itself for the news.
template <class W, class T = platform::async::Unit>
concept Watchable = requires(const W& store) {
  { store.watch() } -> Stream<T>;
};

}  // namespace halvern::util::watchable
