/*
 * Paces requests by moving one atomic timestamp forward with each charge. until_ready sleeps until
 * the time try_charge hands back, then tests again, since another caller may have used that room
 * meanwhile.
 */
#include "lib/net/peer/rate_limiter.hpp"

namespace halvern::net::peer {

namespace {

constexpr uint64_t kT = static_cast<uint64_t>(RateLimiter::kEmissionInterval.count());
constexpr uint64_t kTau = static_cast<uint64_t>(RateLimiter::kTolerance.count());

}  // namespace

uint32_t request_cost(const Request& request) { return kRequestCosts[request.index()]; }

uint32_t request_cost(const RequestMessage& message) {
  if (message.index() == 0) return 1;  // Heartbeat
  // The heartbeat at index 0 shifts the requests up by one: index 2 reads kRequestCosts[1], 10,000
  // cells.
  return kRequestCosts[message.index() - 1];
}

RateLimiter::RateLimiter(std::shared_ptr<platform::async::Clock> clock)
    : clock_(std::move(clock)), created_(clock_->now()) {}

std::optional<platform::async::TimePoint> RateLimiter::try_charge(uint32_t cells) {
  const uint64_t weight = kT * (cells == 0 ? 0 : cells - 1);
  if (weight > kTau) platform::fatal("rate limiter: " + std::to_string(cells) + " cells exceed the burst");
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_->now() - created_);
  const uint64_t now = static_cast<uint64_t>(std::max<int64_t>(0, elapsed.count()));
  uint64_t stored = tat_.load();
  for (;;) {
    const uint64_t tat = stored == 0 ? now : stored;
    // Guarded because the unsigned difference would wrap. After five 10,000-cell charges at time 0
    // the TAT is 1,000,000,000; a sixth gets 1,000,000,000 + 199,980,000 - 999,980,000 =
    // 200,000,000, or 200 ms.
    const uint64_t earliest = tat + weight > kTau ? tat + weight - kTau : 0;
    if (now < earliest) return created_ + std::chrono::nanoseconds(earliest);
    if (tat_.compare_exchange_weak(stored, std::max(tat, now) + kT + weight)) return std::nullopt;
    // Another test came first: `stored` now holds its TAT.
  }
}

boost::asio::awaitable<void> RateLimiter::until_ready(uint32_t cells) {
  for (;;) {
    const std::optional<platform::async::TimePoint> conforms_at = try_charge(cells);
    if (!conforms_at) co_return;
    co_await clock_->sleep_until(*conforms_at);
  }
}

}  // namespace halvern::net::peer
