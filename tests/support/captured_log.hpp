// What process tests share: a log sink that records the node's own messages, and the bounded
// wait for a condition that another thread or process makes true.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/async/eventually.hpp"
#include "platform/log/log.hpp"

namespace quorvel_sim::testing {

using namespace std::chrono_literals;

// Records the messages of the node's own log targets.
class Captured : public platform::log::Sink {
 public:
  bool enabled(platform::log::Level, std::string_view target) const override { return target.starts_with("halvern::"); }
  void write(const platform::log::Event& event) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(event.level, std::string(event.message));
  }
  // How many messages at `level` start with `prefix`.
  std::size_t count(platform::log::Level level, std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [l, m] : lines_) n += (l == level && m.starts_with(prefix)) ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<platform::log::Level, std::string>> lines_;
};

using platform::async::testing::eventually;

}  // namespace quorvel_sim::testing
