/*
 * Checks at compile time that `Watchable` accepts a store with a stream of unit items, and rejects
 * both a `watch()` that returns no stream and a mismatched item type.
 */
#include "lib/util/watchable.hpp"

#include <gtest/gtest.h>

namespace halvern::util::watchable {
namespace {

struct Store {
  platform::async::WatchReceiver watch() const { return changes.subscribe(); }
  platform::async::WatchSender changes;
};

struct NotAStore {
  int watch() const { return 0; }
};

TEST(WatchableTest, StoresWithAChangeStreamQualify) {
  static_assert(Watchable<Store>);
  static_assert(!Watchable<NotAStore>);
  static_assert(!Watchable<Store, int>);
}

}  // namespace
}  // namespace halvern::util::watchable
