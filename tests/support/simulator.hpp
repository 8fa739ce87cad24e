// The simulated L1 as one object: the chain and its control functions (inherited from Core),
// served as the enforcer's gRPC services, an L1 node's JSON-RPC, an Esplora REST server and a
// control JSON-RPC, each on its own port of the loopback interface.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/core.hpp"

namespace quorvel_sim {

struct Ports {
  uint16_t grpc = 0;
  uint16_t l1_rpc = 0;
  uint16_t esplora = 0;
  uint16_t control = 0;
};

struct Options {
  std::string host = "127.0.0.1";
  Ports ports;  // 0: any free port
  btc::Network network = btc::Network::Regtest;
  std::optional<btc::Block> genesis;  // default: Chain::default_genesis()
  // The L1 node's credential: a cookie file written at start (mode 0600, removed at the end)
  // with "__cookie__:" and a fresh random password, or a fixed "user:password". Without either
  // the L1 node accepts any request.
  std::optional<std::string> rpc_cookie_file;
  std::optional<std::string> rpc_userpass;
  std::chrono::milliseconds mining_interval{0};  // 0: mine only on request
};

class Simulator : public Core {
 public:
  // Starts every server. Throws std::runtime_error when a port cannot be served or the cookie
  // file cannot be written.
  explicit Simulator(Options options);
  // Stops mining, ends held calls and streams, stops the servers.
  ~Simulator();

  // The ports actually served.
  const Ports& ports() const { return ports_; }

  // Mines one block every `interval` from now on; 0 stops.
  void set_mining_interval(std::chrono::milliseconds interval);

  // Asks the owner to stop (the control method "stop").
  void request_stop();
  // Whether a stop was asked for, waiting up to `timeout` for it.
  bool wait_for_stop(std::chrono::milliseconds timeout);

 private:
  struct Servers;
  void mine_on_interval();

  Options options_;
  Ports ports_;
  std::unique_ptr<Servers> servers_;

  std::mutex mining_mutex_;
  std::condition_variable mining_changed_;
  std::chrono::milliseconds interval_{0};
  bool stopping_ = false;
  bool stop_requested_ = false;
  std::thread miner_;
};

}  // namespace quorvel_sim
