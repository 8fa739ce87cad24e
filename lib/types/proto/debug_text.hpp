// The diagnostic text form of the enforcer API's messages, written once over protobuf
// reflection, so every generated message has it.
//
// A message prints its record name, then its fields in declared order as `name: value`
// (`GetBlockInfoRequest { block_hash: Some(ReverseHex { hex: Some("ab") }), ... }`); a field
// that can be absent prints None or Some(value); a wrapper prints its scalar; a oneof prints
// None or Some(Alternative(payload)); an enumeration prints its value's name, or the bare
// number when the number is not one of its values.
#pragma once

#include <string>

namespace google::protobuf {
class Descriptor;
class Message;
}  // namespace google::protobuf

namespace halvern::types::proto {

// The last component of the message's protobuf name, with a run of capitals counted as one
// word: "GetCoinbasePsbtRequest" for GetCoinbasePSBTRequest, "Info" for GetBlockInfoResponse.Info.
std::string record_name(const google::protobuf::Descriptor& descriptor);

// Whether the message type is one of protobuf's wrappers, which stand for the scalar they hold.
bool is_wrapper(const google::protobuf::Descriptor& type);

// "/" followed by the message's full protobuf name ("/vesk.common.v1.Hex").
std::string type_url(const google::protobuf::Message& message);

enum class TextStyle {
  Compact,    // one line
  MultiLine,  // one field or element per line, indented by four spaces per level
};

// The message's diagnostic text form.
std::string debug_text(const google::protobuf::Message& message,
                       TextStyle style = TextStyle::Compact);

}  // namespace halvern::types::proto
