/*
 * Answers gRPC health checks from statuses held in the shared core; the missing switch is tested
 * first, and only then does the lookup run, as a callback handed to `simulate_call`.
 */
#include "tests/support/health_service.hpp"

#include "tests/support/grpc_call.hpp"

namespace quorvel_sim {

namespace health = grpc::health::v1;

grpc::Status HealthService::Check(grpc::ServerContext* context, const health::HealthCheckRequest* request,
                                  health::HealthCheckResponse* response) {
  // What a server without the health service answers.
  if (core_.health_missing()) return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "");
  // The stored number is cast without a range check, so a test can report a status the enum does
  // not name.
  return simulate_call(core_, "Check", context, response, [&](health::HealthCheckResponse& out) {
    std::optional<int32_t> status = core_.health(request->service());
    if (!status) return grpc::Status(grpc::StatusCode::NOT_FOUND, "unknown service");
    out.set_status(static_cast<health::HealthCheckResponse::ServingStatus>(*status));
    return grpc::Status::OK;
  });
}

}  // namespace quorvel_sim
