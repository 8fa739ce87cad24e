// Test support for the application core against the simulated L1 process: a log sink that
// keeps every line with its fields, the settings of an App over a temporary directory, and the
// BIP39 phrase the test wallets are seeded with. Header-only.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app/app.hpp"
#include "platform/log/log.hpp"
#include "tests/support/sim_process.hpp"

namespace quorvel_sim::testing {

using namespace std::chrono_literals;

// The standard 12-word test phrase (all "abandon", then "about").
inline constexpr const char* kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// Keeps the full line of every event of the application, and of any target at INFO and above.
class AppLog : public platform::log::Sink {
 public:
  struct Line {
    platform::log::Level level;
    std::string target;
    std::string message;
    std::vector<platform::log::Field> fields;
    std::string full;
  };

  bool enabled(platform::log::Level level, std::string_view target) const override {
    return target.starts_with("quorvel_node") || level <= platform::log::Level::Info;
  }
  void write(const platform::log::Event& event) override {
    Line line{event.level, std::string(event.target), std::string(event.message), event.fields,
              platform::log::format_full(event, false)};
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }

  // How many messages at `level` start with `prefix`.
  std::size_t count(platform::log::Level level, std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const Line& l : lines_) n += (l.level == level && l.message.starts_with(prefix)) ? 1 : 0;
    return n;
  }
  // The lines at `level` whose message starts with `prefix`.
  std::vector<Line> find(platform::log::Level level, std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    std::vector<Line> out;
    for (const Line& l : lines_)
      if (l.level == level && l.message.starts_with(prefix)) out.push_back(l);
    return out;
  }
  // Whether any full line holds `text`.
  bool any_holds(std::string_view text) const {
    std::lock_guard lock(mutex_);
    for (const Line& l : lines_)
      if (l.full.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

// The value of `key` among `fields`, or "" without it.
inline std::string field(const std::vector<platform::log::Field>& fields, std::string_view key) {
  for (const auto& f : fields)
    if (f.key == key) return f.value;
  return "";
}

// An App's settings under `dir` against `sim`: short pauses, a small run time, a node on a free
// loopback port.
inline quorvel_node::app::Settings app_settings(const std::filesystem::path& dir, const SimProcess& sim) {
  quorvel_node::app::Settings s;
  s.wallet_dir = dir / "wallet";
  s.mainchain_grpc_url = sim.url("grpc");
  s.node.data_dir = dir / "data";
  s.node.net_addr = halvern_types::net::peer::SocketAddr{halvern_types::net::peer::Ipv4{127, 0, 0, 1}, 0};
  s.node.mainchain_timing.restart_pause = 200ms;
  s.worker_threads = 2;
  s.blocking_threads = 4;
  s.probe_retry_interval = 100ms;
  s.enforcer_call_timeout = 30s;
  return s;
}

// Writes `text` to `path` and returns the path.
inline std::filesystem::path write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

}  // namespace quorvel_sim::testing
