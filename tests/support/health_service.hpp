// The standard gRPC health check of the simulated enforcer, with per-service statuses that the
// control interface sets, unknown services, and a switch that makes the service missing.
#pragma once

#include "grpc/health/v1/health.grpc.pb.h"
#include "tests/support/core.hpp"

namespace quorvel_sim {

class HealthService final : public grpc::health::v1::Health::Service {
 public:
  explicit HealthService(Core& core) : core_(core) {}

  // The service's status as set (any number); NOT_FOUND for an unknown service; UNIMPLEMENTED
  // while the health service is switched missing.
  grpc::Status Check(grpc::ServerContext* context, const grpc::health::v1::HealthCheckRequest* request,
                     grpc::health::v1::HealthCheckResponse* response) override;

 private:
  Core& core_;
};

}  // namespace quorvel_sim
