/*
 * Checks the JSON that the emitter writes, from two sides. Schemas described by real types are
 * compared with whole expected documents, and small schemas built by hand pin down single members,
 * their order and their exact spelling. The last test covers what happens when a component lists
 * the same nested name twice.
 */
#include "types/schema/emit.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "types/block_index.hpp"
#include "types/mainchain_sync.hpp"
#include "types/net/peer.hpp"
#include "types/wallet.hpp"
#include "types/withdrawal_bundle_status.hpp"

namespace halvern_types::schema {
namespace {

using Json = nlohmann::ordered_json;

// Rows built with components are name -> schema maps, while rows built with schema are one bare
// schema. The BlockIndexEvents row picks properties[0], so it depends on which property comes
// first. Its expected text splices in the emitted OutPoint schema, because the pair holds that
// schema inline and not as a $ref.
TEST(SchemaEmit, WholeDocuments) {
  // Exact text, so that member order, 0.0 minimums and the $ref form are all checked.
  const std::vector<std::pair<Json, std::string>> cases = {
      {emit::components(component<net::peer::Peer>()), R"({
  "Peer": {
    "type": "object",
    "description": "RPC output representation for peer + state",
    "properties": {
      "address": {
        "$ref": "#/components/schemas/net.SocketAddr"
      },
      "status": {
        "$ref": "#/components/schemas/PeerConnectionStatus"
      }
    },
    "required": [
      "address",
      "status"
    ]
  },
  "net.SocketAddr": {
    "type": "string"
  },
  "PeerConnectionStatus": {
    "type": "string",
    "enum": [
      "Connecting",
      "Connected"
    ]
  }
})"},
      {emit::components(component<MainchainSyncProgress>()), R"({
  "MainchainSyncProgress": {
    "type": "object",
    "description": "Progress of the startup sync with the mainchain",
    "properties": {
      "done": {
        "type": "integer",
        "format": "u-int32",
        "minimum": 0.0
      },
      "phase": {
        "$ref": "#/components/schemas/MainchainSyncPhase"
      },
      "tip_height": {
        "type": "integer",
        "format": "u-int32",
        "minimum": 0.0,
        "description": "Height of the mainchain tip that the sync moves to"
      },
      "total": {
        "type": "integer",
        "format": "u-int32",
        "minimum": 0.0
      }
    },
    "required": [
      "phase",
      "done",
      "total",
      "tip_height"
    ]
  },
  "MainchainSyncPhase": {
    "type": "string",
    "description": "Step of the startup sync with the mainchain",
    "enum": [
      "idle",
      "headers",
      "writing",
      "state"
    ]
  }
})"},
      {emit::schema(component<wallet::TransferDests>().schema), R"({
  "type": "object",
  "description": "Destinations of a transfer. Each address takes a value in sats.\nA repeated address is an error.",
  "propertyNames": {
    "type": "string"
  },
  "additionalProperties": {
    "type": "integer",
    "format": "u-int64",
    "minimum": 0.0
  }
})"},
      {emit::schema(component<BlockIndexEvents>().schema.properties[0].second), R"({
  "type": "array",
  "description": "Outputs that a withdrawal bundle removed, with the bundle that took them",
  "items": {
    "type": "array",
    "prefixItems": [
      )" + emit::schema(component<transaction::outpoint::OutPoint>().schema).dump(2, ' ') +
                                                                         R"(,
      {
        "type": "string"
      }
    ],
    "items": false
  }
})"},
  };
  // Parsing the expected text makes its indentation irrelevant, which the spliced row needs.
  // Member order still counts, since ordered_json compares objects as sequences.
  for (const auto& [json, text] : cases) EXPECT_EQ(json, Json::parse(text)) << json.dump(2);
  // Compares characters, not values, so the two-space layout is fixed as well. It relies on the
  // Peer row staying first in cases.
  EXPECT_EQ(emit::components(component<net::peer::Peer>()).dump(2), cases[0].second);
  // dump() without an argument writes compact text; the adjacent raw literals join into one
  // string.
  EXPECT_EQ(emit::schema(component<WithdrawalBundleStatus>().schema).dump(),
            R"({"type":"string","enum":["Confirmed","Dropped","Failed","Pending","Submitted",)"
            R"("SubmittedUnexpected"]})");
}

// Each row compares compact dumped text, so a number's spelling matters here: the first two rows
// differ only in 0 against 0.0.
TEST(SchemaEmit, MembersOfMethodSchemas) {
  Schema integral = integer<uint32_t>();
  // integer<uint32_t>() already carries a minimum of zero; this flag changes only how that zero is
  // written.
  integral.integral_minimum = true;
  Schema set = array(string());
  set.unique_items = true;
  // No type is set, so the output holds the default alone. A Schema with nothing set gives {}, as
  // a row below checks.
  Schema nothing;
  nothing.default_null = true;
  Schema both;
  both.all_of = {reference("Transaction"), of_type(Type::Boolean)};
  const std::vector<std::pair<Schema, std::string>> cases = {
      {integral, R"({"type":"integer","format":"u-int32","minimum":0})"},
      {integer<uint32_t>(), R"({"type":"integer","format":"u-int32","minimum":0.0})"},
      {set, R"({"type":"array","items":{"type":"string"},"uniqueItems":true})"},
      {nothing, R"({"default":null})"},
      {Schema{}, "{}"},
      {both, R"({"allOf":[{"$ref":"#/components/schemas/Transaction"},{"type":"boolean"}]})"},
  };
  for (const auto& [schema, want] : cases) EXPECT_EQ(emit::schema(schema).dump(), want);
}

// B is nested twice: the string comes first and is kept, the object is dropped, and C after it is
// still written.
TEST(SchemaEmit, RepeatedComponentsKeepTheirFirstSchema) {
  Component c{"A", reference("B"), {{"B", string()}, {"B", object()}, {"C", null()}}};
  EXPECT_EQ(emit::components(c).dump(),
            R"({"A":{"$ref":"#/components/schemas/B"},"B":{"type":"string"},"C":{"type":"null"}})");
  Schema nullable = one_of({null(), reference("BlockHash")});
  // The description is set after the alternatives but comes out before them, because the emitter
  // and not the caller decides the order.
  nullable.describe("parent");
  EXPECT_EQ(emit::schema(nullable).dump(),
            R"({"description":"parent","oneOf":[{"type":"null"},)"
            R"({"$ref":"#/components/schemas/BlockHash"}]})");
}

}  // namespace
}  // namespace halvern_types::schema
