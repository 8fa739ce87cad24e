/*
 * Builds the OpenAPI schema for the stored deposit and bundle-spend events as an object with two
 * array properties.
 */
#include "types/block_index.hpp"

#include "types/schema.hpp"

namespace halvern_types {
namespace {

using transaction::outpoint::OutPoint;
using transaction::output::Output;

constexpr std::string_view kDepositsText = "Outputs that mainchain deposits created";

}  // namespace

schema::Component describe(std::type_identity<BlockIndexEvents>) {
  schema::Schema s = schema::object();
  s.describe(
      "Coin movements that a block body does not carry: a mainchain deposit, and\n"
      "the outputs a withdrawal bundle removed");
  // Only `.schema` of each component is used, so the pair holds it inline and the list of nested
  // components returned below stays empty.
  s.property("deposits", schema::array(schema::pair_of(schema::component<OutPoint>().schema,
                                                       schema::component<Output>().schema))
                             .describe(std::string(kDepositsText)));
  // The bundle id appears as a plain string here, without a component of its own.
  s.property("bundle_spends",
             schema::array(schema::pair_of(schema::component<OutPoint>().schema, schema::string()))
                 .describe("Outputs that a withdrawal bundle removed, with the bundle that took them"));
  return {"BlockIndexEvents", std::move(s), {}};
}

}  // namespace halvern_types
