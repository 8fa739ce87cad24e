/*
 * Copies a gRPC status into the client's Status and rewords two reports of the gRPC library. Small
 * parsing helpers consume the text from the front, so the size report is recognised only when the
 * whole message fits the pattern.
 */
#include "lib/types/proto/grpc_status.hpp"

#include <string_view>

namespace halvern::types::proto {
namespace {

// Reads a decimal number at the front of `text` and drops it; false when there is none.
bool take_number(std::string_view& text, std::string_view& number) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return false;
  number = text.substr(0, digits);
  text.remove_prefix(digits);
  return true;
}

bool take(std::string_view& text, std::string_view expected) {
  if (!text.starts_with(expected)) return false;
  text.remove_prefix(expected.size());
  return true;
}

}  // namespace

Status from_grpc(const grpc::Status& status) {
  Status out;
  // The code is carried over by number, so both enumerations must keep the same numbering.
  out.code = static_cast<Status::Code>(status.error_code());
  out.message = status.error_message();
  out.details = status.error_details();

  std::string_view text = out.message;
  std::string_view found;
  std::string_view limit;
  // Each step eats its part of the view only, so a mismatch halfway, as in "(x vs. 1)", leaves
  // out.message as it was sent.
  if (out.code == Status::Code::ResourceExhausted && take(text, "Received message larger than max (") &&
      take_number(text, found) && take(text, " vs. ") && take_number(text, limit) &&
      take(text, ")") && text.empty()) {
    out.code = Status::Code::OutOfRange;
    // found and limit point into out.message. The new text must be complete before the assignment
    // replaces that buffer, so do not build it in place.
    out.message = "Error, decoded message length too large: found " + std::string(found) +
                  " bytes, the limit is: " + std::string(limit) + " bytes";
  } else if (out.code == Status::Code::Unimplemented &&
             out.message == "No message returned for unary request") {
    out.code = Status::Code::Internal;
    out.message = "Missing response message.";
  }
  return out;
}

}  // namespace halvern::types::proto
