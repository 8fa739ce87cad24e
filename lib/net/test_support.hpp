// Test support for the peer manager: a `Net` over a fresh environment with its archive and chain
// state, and connections that stand in for a running connection task.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "lib/net/net.hpp"
#include "lib/util/db/temp_env.hpp"
#include "platform/async/eventually.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/time.hpp"

namespace halvern::net::testing {

using namespace std::chrono_literals;
using halvern_types::net::peer::Ipv4;
using platform::async::testing::eventually;

inline constexpr std::array<uint8_t, 32> kBatchKey = {0x4e, 0x37, 1};

inline SocketAddr loopback(uint8_t last, uint16_t port = 0) { return SocketAddr{Ipv4{127, 0, 0, last}, port}; }

// A connection whose task is played by the test: it reads what the net task queues for it and
// reports through `info_tx`.
struct FakeConnection {
  std::shared_ptr<std::atomic<bool>> connected;
  platform::async::Sender<peer::InternalMessage> messages_tx;
  platform::async::Receiver<peer::InternalMessage> messages;
  std::optional<platform::async::Sender<peer::Info>> info_tx;
  std::optional<peer::ConnectionHandle> handle;
  std::optional<peer::InfoReceiver> info_rx;

  explicit FakeConnection(bool is_connected = true) : FakeConnection(platform::async::unbounded_channel<peer::InternalMessage>(), is_connected) {}

 private:
  FakeConnection(std::pair<platform::async::Sender<peer::InternalMessage>, platform::async::Receiver<peer::InternalMessage>> channel,
                 bool is_connected)
      : connected(std::make_shared<std::atomic<bool>>(is_connected)),
        messages_tx(channel.first),
        messages(std::move(channel.second)) {
    auto [tx, rx] = platform::async::unbounded_channel<peer::Info>();
    info_tx.emplace(std::move(tx));
    info_rx.emplace(std::move(rx));
    handle.emplace(platform::async::TaskHandle(), std::make_shared<std::atomic<bool>>(false), connected,
                   std::move(channel.first));
  }
};

// A `Net` on loopback over its own environment, archive and chain state.
class NetFixture : public ::testing::Test {
 protected:
  // Time is the fixture's manual clock.
  Net::Created create(Network network = Network::Regtest, const std::vector<Address>& add_peers = {},
                      Settings settings = {}, uint8_t host = 1) {
    settings.clock = clock_;
    return Net::create(runtime_.handle(), env(), archive_, kBatchKey, std::nullopt, network, state_, loopback(host),
                       add_peers, {}, std::move(settings));
  }
  const platform::lmdb::Env& env() const { return temp_.env(); }
  std::vector<Address> known(const Net& net) const {
    auto txn = env().begin_read();
    return net.known_peer_addrs(txn);
  }
  // Runs `body` on the run time; gives up after five seconds (TimedOut).
  template <class T>
  T run(boost::asio::awaitable<T> body) {
    return runtime_.block_on(platform::async::timeout(*steady_, 5s, std::move(body)));
  }

  util::db::testing::TempEnv temp_{uint64_t{1} << 26};
  archive::Archive archive_ = archive::Archive::open(temp_.env());
  state::State state_ = state::State::open(temp_.env());
  std::shared_ptr<platform::async::ManualClock> clock_ = std::make_shared<platform::async::ManualClock>();
  std::shared_ptr<platform::async::Clock> steady_ = platform::async::steady_clock();
  platform::async::Runtime runtime_{2, 2};  // last: its tasks end before what they use
};

}  // namespace halvern::net::testing
