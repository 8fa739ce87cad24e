// The one way a test waits for something another thread or process makes true: poll a condition
// until it holds or a limit passes. A test waits for a positive event this way, never for a fixed
// time; the limit only bounds a failing test, so it is generous for loaded machines.
#pragma once

#include <chrono>
#include <thread>

namespace platform::async::testing {

inline constexpr std::chrono::milliseconds kEventuallyLimit{60'000};

// Whether `condition()` became true within `limit`; it is checked at once, then every 5 ms.
template <class Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds limit = kEventuallyLimit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= give_up) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace platform::async::testing
