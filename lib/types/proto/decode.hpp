// Reading a received enforcer message, with the failure texts the enforcer client reports.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace google::protobuf {
class Descriptor;
class Message;
}  // namespace google::protobuf

namespace halvern::types::proto {

// Reads exactly one message of `out`'s type from `bytes` into `out` (cleared first). Unknown
// fields are skipped and dropped; a repeated singular field keeps the last scalar or merges
// messages. A failure throws `Error` of kind `Grpc` with status Internal and the text
// "failed to decode Protobuf message: " followed by the enclosing "Message.field: " pairs,
// innermost first, and the failure ("invalid wire type: LengthDelimited (expected Varint)",
// "buffer underflow", ...); `out` is then cleared.
void decode_message(std::span<const std::uint8_t> bytes, google::protobuf::Message& out);

// The failure text `decode_message` would report for `bytes` read as `type`, or none when the
// bytes decode.
std::optional<std::string> decode_failure(std::span<const std::uint8_t> bytes,
                                          const google::protobuf::Descriptor& type);

}  // namespace halvern::types::proto
