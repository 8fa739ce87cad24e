#include "types/transaction/output.hpp"

#include "types/schema.hpp"

namespace halvern_types::transaction::output {

std::string Output::debug_string() const {
  return "Output { address: " + address.as_base58() + ", content: " + content.debug_string() + " }";
}

hashes::Hash leaf_hash(const PointedOutputRef& pointed) { return hashes::hash(pointed); }

schema::Component describe(std::type_identity<Output>) {
  return {"Output",
          schema::object()
              .property("address", schema::ref<address::Address>())
              .property("content", schema::ref<Content>()),
          schema::nested_of<address::Address, Content>()};
}

schema::Schema pointed_schema(schema::Schema output) {
  return schema::object()
      .property("outpoint", schema::ref<outpoint::OutPoint>())
      .property("output", std::move(output));
}

}  // namespace halvern_types::transaction::output
