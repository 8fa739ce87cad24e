// gRPC's own status type into the enforcer client's `Status`, with the library's reports of
// two client-side failures put in the form the enforcer client gives them.
#pragma once

#include <grpcpp/support/status.h>

#include "lib/types/proto/error.hpp"

namespace halvern::types::proto {

// Code, message and details of `status`, except:
// - an answer above the receive limit (ResourceExhausted "Received message larger than max
//   (N vs. L)") becomes OutOfRange "Error, decoded message length too large: found N bytes,
//   the limit is: L bytes";
// - a unary answer that ends without a message (Unimplemented "No message returned for unary
//   request") becomes Internal "Missing response message.".
// A message with the compressed flag but no grpc-encoding header is not among them: gRPC C++
// drops the flag and hands the bytes over as an uncompressed message, so no status is left to
// map.
Status from_grpc(const grpc::Status& status);

}  // namespace halvern::types::proto
