/*
 * Turns a connection into a pull source: each call pays for the previous request, reads one more
 * under the time-out, and ends the source once an error is yielded.
 */
#include "lib/net/peer/inbound_requests.hpp"

namespace halvern::net::peer::mailbox {

namespace asio = boost::asio;

InboundRequests::InboundRequests(Connection connection, std::shared_ptr<RateLimiter> limiter,
                                 std::shared_ptr<std::atomic<bool>> received,
                                 std::shared_ptr<platform::async::Clock> clock, platform::async::Duration wait)
    : connection_(std::move(connection)),
      limiter_(std::move(limiter)),
      received_(std::move(received)),
      clock_(std::move(clock)),
      wait_(wait) {}

asio::awaitable<std::optional<InboundItem>> InboundRequests::next() {
  if (ended_) co_return std::nullopt;
  // After a request costing 10,000 the next call waits here for that amount, before the time-out
  // starts running.
  if (owed_ != 0) {
    co_await limiter_->until_ready(owed_);
    owed_ = 0;
  }
  std::optional<InboundItem> item;
  try {
    InboundRequest request = co_await platform::async::timeout(*clock_, wait_, connection_.receive_request());
    // Reached only once a request was read, so a failed first read leaves the flag false.
    received_->store(true, std::memory_order_seq_cst);
    owed_ = request_cost(request.message);
    item.emplace(std::move(request));
  } catch (const platform::async::TimedOut&) {
    item.emplace(error::mailbox::Error::heartbeat_timeout());
  } catch (const error::connection::ReceiveRequest& e) {
    item.emplace(error::mailbox::Error(e));
  }
  // Both handlers fill item, so it holds a value here; any other exception leaves next() with
  // ended_ unchanged.
  ended_ = std::holds_alternative<error::mailbox::Error>(*item);
  co_return item;
}

}  // namespace halvern::net::peer::mailbox
