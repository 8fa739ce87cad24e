#include "types/block_index.hpp"

#include "types/schema.hpp"

namespace halvern_types {
namespace {

using transaction::outpoint::OutPoint;
using transaction::output::Output;

constexpr std::string_view kDepositsText = "Outputs that mainchain deposits created";

}  // namespace

schema::Component describe(std::type_identity<BlockIndexTx>) {
  schema::Schema s = schema::object();
  s.describe("One transaction of a block, with the fields its body omits");
  s.property("txid", schema::ref<hashes::Txid>());
  s.property("size", schema::integer<uint64_t>().describe("Canonical size in bytes"));
  s.property("raw", schema::string().describe("Canonical encoding of the transaction, as hex"));
  return {"BlockIndexTx", std::move(s), schema::nested_of<hashes::Txid>()};
}

schema::Component describe(std::type_identity<BlockIndexDeposit>) {
  schema::Schema s = schema::object();
  s.describe("One output a mainchain deposit created");
  s.property("outpoint", schema::ref<OutPoint>());
  s.property("output", schema::ref<Output>());
  return {"BlockIndexDeposit", std::move(s), schema::nested_of<OutPoint, Output>()};
}

schema::Component describe(std::type_identity<BlockIndexSpend>) {
  schema::Schema s = schema::object();
  s.describe("One output a withdrawal bundle removed, with the bundle that took it");
  s.property("outpoint", schema::ref<OutPoint>());
  s.property("m6id", schema::ref<hashes::M6id>());
  return {"BlockIndexSpend", std::move(s), schema::nested_of<OutPoint, hashes::M6id>()};
}

schema::Component describe(std::type_identity<BlockIndex>) {
  schema::Schema s = schema::object();
  s.describe("Everything about a block that its body does not carry");
  s.property("txs", schema::array(schema::ref<BlockIndexTx>()).describe("Transactions in body order"));
  s.property("deposits",
             schema::array(schema::ref<BlockIndexDeposit>()).describe(std::string(kDepositsText)));
  s.property("bundle_spends", schema::array(schema::ref<BlockIndexSpend>())
                                  .describe("Outputs that a withdrawal bundle removed"));
  return {"BlockIndex", std::move(s),
          schema::nested_of<BlockIndexTx, BlockIndexDeposit, BlockIndexSpend>()};
}

schema::Component describe(std::type_identity<BlockIndexEvents>) {
  schema::Schema s = schema::object();
  s.describe(
      "Coin movements that a block body does not carry: a mainchain deposit, and\n"
      "the outputs a withdrawal bundle removed");
  s.property("deposits", schema::array(schema::pair_of(schema::component<OutPoint>().schema,
                                                       schema::component<Output>().schema))
                             .describe(std::string(kDepositsText)));
  s.property("bundle_spends",
             schema::array(schema::pair_of(schema::component<OutPoint>().schema, schema::string()))
                 .describe("Outputs that a withdrawal bundle removed, with the bundle that took them"));
  return {"BlockIndexEvents", std::move(s), {}};
}

}  // namespace halvern_types
