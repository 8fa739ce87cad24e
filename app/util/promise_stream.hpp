// A change stream for a thread that must never wait (the window): one task at a time awaits the
// stream's next item on the run time, and the owner asks once per frame whether it has come.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <optional>

#include "platform/async/channel.hpp"
#include "platform/async/promise.hpp"

namespace quorvel_node::util {

class PromiseStream {
 public:
  enum class Poll {
    Item,        // an item arrived; the wait for the next one has been started
    NothingYet,  // the current wait goes on
    Ended,       // the stream has ended (also a wait that died without a result); final
  };

  // Starts waiting for the first item of `stream` on `executor` at once.
  PromiseStream(boost::asio::any_io_executor executor, platform::async::WatchReceiver stream);

  // Whether an item arrived since the last call; never blocks. After Item the next wait is
  // spawned, so items that piled up come one per call.
  Poll poll_next();

 private:
  // The stream handed back with its item, or none once it ended.
  using Next = std::optional<platform::async::WatchReceiver>;
  static platform::async::Promise<Next> promise(const boost::asio::any_io_executor& executor,
                                                platform::async::WatchReceiver stream);

  boost::asio::any_io_executor executor_;
  std::optional<platform::async::Promise<Next>> current_;
};

}  // namespace quorvel_node::util
