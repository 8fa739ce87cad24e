/*
 * Describes a mempool entry for OpenAPI, with the properties in the order the JSON has them.
 */
#include "types/mempool_tx.hpp"

#include "types/schema.hpp"

namespace halvern_types {

schema::Component describe(std::type_identity<MempoolTx>) {
  schema::Schema s = schema::object();
  s.describe("One transaction the mempool holds");
  s.property("txid", schema::ref<hashes::Txid>().describe("Blake3 over the canonical encoding"));
  s.property("size", schema::integer<uint64_t>().describe("Canonical size in bytes"));
  s.property("raw", schema::string().describe("Canonical encoding of the transaction, as hex"));
  s.property("tx", schema::ref<transaction::Transaction>());
  // txid and tx are only references above, so the components they name are passed along as nested.
  return {"MempoolTx", std::move(s), schema::nested_of<hashes::Txid, transaction::Transaction>()};
}

}  // namespace halvern_types
