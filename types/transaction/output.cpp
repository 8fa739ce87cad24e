/*
 * Renders an output as debug text, hashes an outpoint and its output into one accumulator leaf,
 * and wraps an output schema given by the caller together with an outpoint reference.
 */
#include "types/transaction/output.hpp"

#include "types/schema.hpp"

namespace halvern_types::transaction::output {

std::string Output::debug_string() const {
  return "Output { address: " + address.as_base58() + ", content: " + content.debug_string() + " }";
}

hashes::Hash leaf_hash(const PointedOutputRef& pointed) { return hashes::hash(pointed); }

schema::Schema pointed_schema(schema::Schema output) {
  return schema::object()
      .property("outpoint", schema::ref<outpoint::OutPoint>())
      .property("output", std::move(output));
}

}  // namespace halvern_types::transaction::output
