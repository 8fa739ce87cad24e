/*
 * Applies fault edits to an answer in order; the first that doesn't fit stops the rest and yields
 * INTERNAL.
 */
#include "tests/support/grpc_call.hpp"

namespace quorvel_sim {

grpc::Status apply_edits(google::protobuf::Message& answer, const std::vector<Edit>& edits) {
  try {
    for (const Edit& edit : edits) apply_edit(answer, edit);
  } catch (const EditError& e) {
    return grpc::Status(grpc::StatusCode::INTERNAL, std::string("simulated fault does not fit the answer: ") + e.what());
  }
  return grpc::Status::OK;
}

}  // namespace quorvel_sim
