// The simulated enforcer's gRPC server: validator, wallet, block producer, an empty mining
// service and the health check, all on one port.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/core.hpp"

namespace quorvel_sim {

class GrpcServer {
 public:
  // Starts serving on host:port (0: a free port). Throws std::runtime_error when it cannot.
  GrpcServer(Core& core, const std::string& host, uint16_t port);
  // Stops serving; the core must have been shut down first so that held calls end.
  ~GrpcServer();

  uint16_t port() const { return port_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

}  // namespace quorvel_sim
