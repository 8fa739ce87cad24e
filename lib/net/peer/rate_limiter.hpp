// The request rate limiter of one peer connection: the generic cell rate algorithm over a clock.
//
// One cell refills every 20 µs (50,000 per second) and up to 50,000 cells may be spent at once.
// A request costs cells by kind (GetBlock 1,000, GetHeaders 10,000, PushTransaction 10; a
// heartbeat received from a peer 1); a request that does not conform waits until it does and is
// never refused. The state is one theoretical arrival time (TAT) in nanoseconds since the
// limiter's creation, updated by compare-and-swap: tests of any number of threads take no lock.
// The same limiter paces our own requests and the requests a peer sends us.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "lib/net/peer/message.hpp"
#include "platform/async/time.hpp"

namespace halvern::net::peer {

// Cells of one outbound request, by `Request` variant.
inline constexpr std::array<uint32_t, 3> kRequestCosts = {1000, 10000, 10};

// The cost of an outbound request.
uint32_t request_cost(const Request& request);
// The cost of a message a peer sent us: a heartbeat costs 1, a request as above.
uint32_t request_cost(const RequestMessage& message);

class RateLimiter {
 public:
  static constexpr std::chrono::nanoseconds kEmissionInterval{20'000};
  static constexpr uint64_t kBurst = 50'000;
  // How far the TAT may run ahead of the clock: (burst − 1) × T.
  static constexpr std::chrono::nanoseconds kTolerance{(kBurst - 1) * 20'000};

  explicit RateLimiter(std::shared_ptr<platform::async::Clock> clock);

  // Waits (on the limiter's clock) until `cells` conform, then charges them. More cells than the
  // burst can never conform: a broken invariant.
  boost::asio::awaitable<void> until_ready(uint32_t cells);

  // One test without waiting: charges `cells` and returns nothing when they conform now, else
  // returns the time from which they would (and charges nothing).
  std::optional<platform::async::TimePoint> try_charge(uint32_t cells);

 private:
  std::shared_ptr<platform::async::Clock> clock_;
  platform::async::TimePoint created_;
  std::atomic<uint64_t> tat_{0};  // 0: never used
};

}  // namespace halvern::net::peer
