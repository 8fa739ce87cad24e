// The common course of one simulated unary gRPC call: consult the fault switches, build the
// faithful answer, then apply the switches' edits. Included by the service files only.
#pragma once

#include <grpcpp/grpcpp.h>

#include <string>

#include "tests/support/core.hpp"
#include "tests/support/proto_edit.hpp"

namespace quorvel_sim {

// A request that the simulator refuses, with the reason.
inline grpc::Status invalid_argument(const std::string& message) {
  return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, message);
}

// Applies `edits` to an answer; a fault that does not fit it ends the call with INTERNAL, so a
// test with a wrong fault fails loudly.
grpc::Status apply_edits(google::protobuf::Message& answer, const std::vector<Edit>& edits);

// Runs `build(response)` (which returns a status) between the fault switches of `method`.
template <class Response, class Build>
grpc::Status simulate_call(Core& core, const char* method, grpc::ServerContext* context, Response* response,
                           Build&& build) {
  std::optional<CallPlan> plan = core.plan_call(method, [context] { return context->IsCancelled(); });
  if (!plan) return grpc::Status(grpc::StatusCode::CANCELLED, "call given up while stalled");
  if (plan->fail) return grpc::Status(static_cast<grpc::StatusCode>(plan->fail->code), plan->fail->message);
  grpc::Status status = build(*response);
  if (!status.ok()) return status;
  return apply_edits(*response, plan->edits);
}

}  // namespace quorvel_sim
