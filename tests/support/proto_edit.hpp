// Edits of protobuf messages by field path, through reflection: how a fault switch makes an
// enforcer answer lack a field, carry bad hex or an unknown enumeration value.
#pragma once

#include <stdexcept>

#include "tests/support/faults.hpp"

namespace google::protobuf {
class Descriptor;
class Message;
}  // namespace google::protobuf

namespace quorvel_sim {

// A path that names no field, a value that does not fit the field, or an index past the end.
class EditError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Checks that every name of `edit.path` is a field of messages of type `type` (indices are
// checked only when applied) and that the value reads as JSON. Throws EditError.
void check_edit(const google::protobuf::Descriptor& type, const Edit& edit);

// Applies one edit. Set writes a scalar (a JSON string, integer, bool or number; an enumeration
// takes any integer) or, for a message field, its value in protobuf's JSON mapping (an object; a
// bare value for the wrapper messages, so `block_hash.hex` takes "zz"); an index equal to a
// repeated field's size appends. Remove clears the field, or removes one element of a
// repeated field. Messages on the way are created. Throws EditError.
void apply_edit(google::protobuf::Message& message, const Edit& edit);

}  // namespace quorvel_sim
