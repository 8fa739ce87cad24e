/*
 * Checks the generated OpenAPI documents of the method groups and the rules for merging them. Most
 * tests build a group's document, write it as JSON text and parse that back, so they examine what
 * a client would receive. Counts, key order and exact schema text are compared with fixed
 * expectations, so adding a method or changing a record's fields means updating the tables here.
 */
#include "rpc-api/open_api.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "rpc-api/node.hpp"
#include "rpc-api/wallet.hpp"

namespace halvern_app_rpc_api::open_api {
namespace {

using Json = nlohmann::ordered_json;

// Parsing into ordered_json keeps the order of the text, which the tests on key order depend on.
Json json_of(const Document& doc) { return Json::parse(doc.json_text()); }

std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// Starts from a copy of the first document, so the list must not be empty. Where documents
// overlap, the earlier one wins.
Document merged(std::initializer_list<Document> docs) {
  Document out = *docs.begin();
  for (auto it = docs.begin() + 1; it != docs.end(); ++it) merge(out, *it);
  return out;
}

TEST(Documents, PathAndComponentCounts) {
  struct Case {
    const char* name;
    Document doc;
    size_t paths;
    size_t schemas;
  };
  // The variables `node` and `wallet` do not hide the namespaces of the same name, because a name
  // before :: is looked up among namespaces and types, not variables.
  const Document open = RpcDoc::openapi(), priv = node::PrivateRpcDoc::openapi(),
                 node = node::RpcDoc::openapi(), wallet = wallet::RpcDoc::openapi();
  // The path counts of the merged documents are plain sums, 1 + 5 + 23 + 21 = 50 for the single
  // listener, so no two groups share a path. The schemas do overlap: node has 36 and wallet 20,
  // yet together they still give 36, so every wallet name is also registered by node.
  const std::vector<Case> cases = {
      {"open_api", open, 1, 0},
      {"private", priv, 5, 0},
      {"node", node, 23, 36},
      {"get_block", node::get_block::untyped::RpcDoc::openapi(), 1, 22},
      {"wallet", wallet, 21, 20},
      {"single listener", merged({open, priv, node, wallet}), 50, 36},
      {"public listener", merged({open, node}), 24, 36},
      {"private listener", merged({open, priv, wallet}), 27, 20},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.doc.paths.size(), c.paths) << c.name;
    EXPECT_EQ(c.doc.schemas.size(), c.schemas) << c.name;
    const Json j = json_of(c.doc);
    // Compared as a list, so the order of the top-level members counts too.
    EXPECT_EQ(keys(j), (std::vector<std::string>{"openapi", "info", "paths", "components"}));
    EXPECT_EQ(j["openapi"], "3.1.0");
    EXPECT_EQ(j["info"].dump(), R"({"title":"","version":""})");
    // A document without schemas keeps an empty "components" object, with no "schemas" member
    // inside.
    EXPECT_EQ(j["components"].contains("schemas"), c.schemas > 0) << c.name;
  }
}

TEST(Documents, PrivateDocumentWhole) {
  // Builds the expected text for a method that takes one string and returns nothing, the shape
  // shared by four of the five private methods. Such a result still has a 200 response, with the
  // schema {"default":null}.
  auto with_string = [](std::string_view op, std::string_view description) {
    return R"(")" + std::string(op) + R"(":{"post":{"description":")" + std::string(description) +
           R"(","operationId":")" + std::string(op) +
           R"(","requestBody":{"content":{"application/json":{"schema":{"type":"string"}}}},)"
           R"("responses":{"200":{"description":"","content":{"application/json":{"schema":{"default":null}}}}}}})";
  };
  // Inside the raw strings \n is two characters, which the JSON parser below turns into a line
  // break. "stop" differs from the others: it has no request body and declares no result type, so
  // its "responses" is empty.
  const std::string want =
      R"({"openapi":"3.1.0","info":{"title":"","version":""},"paths":{)" +
      with_string("connect_peer", "Connect to a peer") + "," +
      with_string("forget_peer",
                  R"(Delete peer from known_peers DB.\nConnections to the peer are not terminated.)") +
      "," +
      with_string("invalidate_block",
                  R"(Invalidate a block, potentially re-orging to a valid ancestor of\nthe current tip.)") +
      "," + with_string("remove_from_mempool", "Remove a tx from the mempool") +
      R"(,"stop":{"post":{"description":"Stop the node","operationId":"stop","responses":{}}}},"components":{}})";
  // The expected text is parsed and dumped again so that its escapes are spelled as the writer
  // spells them. The order of members survives this and is therefore part of the comparison.
  EXPECT_EQ(node::PrivateRpcDoc::openapi().json_text(), Json::parse(want).dump());
}

TEST(Documents, DescriptionsAreVerbatim) {
  struct Case {
    std::string_view description;
    size_t bytes;
    size_t line_breaks;
  };
  // Byte and line break counts stand in for a second copy of the long texts. An edit that changes
  // either number fails here.
  for (const Case& c : {Case{node::GameState::kDescription, 508, 5},
                        Case{node::ConnectBlock::kDescription, 145, 2},
                        Case{wallet::GameFund::kDescription, 277, 2},
                        Case{wallet::GetBlockTemplate::kDescription, 167, 2}}) {
    EXPECT_EQ(c.description.size(), c.bytes) << c.description;
    EXPECT_EQ(static_cast<size_t>(std::count(c.description.begin(), c.description.end(), '\n')),
              c.line_breaks);
  }
  const Json node = json_of(node::RpcDoc::openapi());
  // Compares the text after writing and parsing, so the line breaks must survive JSON escaping.
  EXPECT_EQ(node["paths"]["game_state"]["post"]["description"], node::GameState::kDescription);
}

TEST(Documents, KeysInByteOrder) {
  const Json node = json_of(node::RpcDoc::openapi());
  const std::vector<std::string> schemas = keys(node["components"]["schemas"]);
  EXPECT_TRUE(std::is_sorted(schemas.begin(), schemas.end()));
  // Upper case sorts before lower case in byte order: 'W' is 0x57 and 'b' is 0x62. A sort that
  // ignored case would reverse these two.
  EXPECT_LT(std::find(schemas.begin(), schemas.end(), "WithdrawalBundleStatus"),
            std::find(schemas.begin(), schemas.end(), "bitcoin.Address"));
  const std::vector<std::string> paths = keys(node["paths"]);
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
  // The fixed positions pin the sorted order further. "getblockcount" follows the names that begin
  // with "get_", because '_' is 0x5F and 'b' is 0x62. Index 21 is the last but one of the 23
  // paths.
  EXPECT_EQ(paths.front(), "connect_block");
  EXPECT_EQ(paths[5], "get_block");
  EXPECT_EQ(paths[14], "getblockcount");
  EXPECT_EQ(paths[21], "sidechain_wealth_sats");
  EXPECT_EQ(node["paths"]["sidechain_wealth_sats"]["post"]["operationId"], "sidechain_wealth_sats");

  const Json wallet = json_of(wallet::RpcDoc::openapi());
  EXPECT_EQ(keys(wallet["paths"]).front(), "balance");
  EXPECT_EQ(keys(wallet["paths"]).back(), "sign_transaction");
  // Properties of a request object by name, not by position.
  EXPECT_EQ(keys(wallet["paths"]["create_deposit"]["post"]["requestBody"]["content"]
                       ["application/json"]["schema"]["properties"]),
            (std::vector<std::string>{"address", "fee_sats", "value_sats"}));
}

// The request and result schemas of one operation, compact.
std::pair<std::string, std::string> schemas(const Json& doc, const char* path) {
  // Indexing a const JSON object with an absent key is not allowed, so the optional members are
  // tested with contains first.
  const Json& op = doc["paths"][path]["post"];
  auto schema = [](const Json& holder) {
    // A missing request body is passed in as null and reported as "none", which cannot be confused
    // with the text of a schema.
    return holder.is_null() ? std::string("none") : holder["content"]["application/json"]["schema"].dump();
  };
  // Without a 200 response the whole "responses" object is returned, so "{}" in the table below
  // means that the method declares no result type.
  return {schema(op.contains("requestBody") ? op["requestBody"] : Json()),
          op["responses"].contains("200") ? schema(op["responses"]["200"]) : op["responses"].dump()};
}

TEST(Documents, ParameterAndResultSchemas) {
  const Json node = json_of(node::RpcDoc::openapi());
  const Json wallet = json_of(wallet::RpcDoc::openapi());
  const std::string u32 = R"({"type":"integer","format":"u-int32","minimum":0})";
  const std::string u64 = R"({"type":"integer","format":"u-int64","minimum":0})";
  const std::string opt_string = R"({"oneOf":[{"type":"null"},{"type":"string"}]})";
  struct Case {
    // A reference, so the parsed documents must outlive the table; both are locals of this test.
    const Json& doc;
    const char* path;
    std::string request;
    std::string result;
  };
  // The texts are compared exactly, including order: "properties" are sorted by name, while
  // "required" follows the order of declaration, so "total_sats" comes before "available_sats"
  // there. An optional value appears as a oneOf with null first, and an optional member of a
  // result is left out of "required", as "block_hash" is for get_transaction. The dump also keeps
  // 0 and 0.0 apart, so the kind of number used for a minimum matters.
  const std::vector<Case> cases = {
      {node, "get_block_hash", u32, opt_string},
      {node, "getblockcount", "none", u32},
      {node, "game_account", R"({"type":"string"})", "{}"},
      {node, "get_bmm_inclusions", R"({"type":"string"})", R"({"type":"array","items":{"type":"string"}})"},
      {node, "get_best_mainchain_block_hash", "none", opt_string},
      {node, "latest_failed_withdrawal_bundle_height", "none", R"({"oneOf":[{"type":"null"},)" + u32 + "]}"},
      {node, "sidechain_wealth_sats", "none", u64},
      {node, "get_utxos", R"({"type":"array","items":{"type":"string"},"uniqueItems":true})",
       R"({"type":"array","items":{"type":"object","properties":{"outpoint":{"$ref":"#/components/schemas/OutPoint"},"output":{"$ref":"#/components/schemas/Output"}},"required":["outpoint","output"]}})"},
      {node, "get_block",
       R"({"type":"object","properties":{"block_hash":{"type":"string"},"verbose":{"oneOf":[{"type":"null"},{"type":"boolean"}]}}})",
       R"({"oneOf":[{"type":"null"},{"oneOf":[{"$ref":"#/components/schemas/Block"},{"$ref":"#/components/schemas/BlockVerbose"}]}]})"},
      {node, "get_transaction", R"({"type":"string"})",
       R"({"oneOf":[{"type":"null"},{"type":"object","properties":{"block_hash":{"oneOf":[{"type":"null"},{"$ref":"#/components/schemas/BlockHash","description":"Block hash, if in the active chain"}]},"tx":{"$ref":"#/components/schemas/Transaction"}},"required":["tx"]}]})"},
      {wallet, "mine", R"({"oneOf":[{"type":"null"},)" + u64 + "]}", R"({"default":null})"},
      {wallet, "create_deposit",
       R"({"type":"object","properties":{"address":{"type":"string"},"fee_sats":)" + u64 + R"(,"value_sats":)" + u64 + "}}",
       R"({"type":"string"})"},
      {wallet, "game_buy",
       R"({"type":"object","properties":{"fee_sats":{"oneOf":[{"type":"null"},)" + u64 +
           R"(]},"keys":{"type":"integer","format":"u-int16","minimum":0},"max_price_sats":{"oneOf":[{"type":"null"},)" + u64 + "]}}}",
       "{}"},
      // Chain records keep their floating-point minimum.
      {wallet, "balance", "none",
       R"({"type":"object","properties":{"available_sats":{"type":"integer","format":"u-int64","minimum":0.0},"total_sats":{"type":"integer","format":"u-int64","minimum":0.0}},"required":["total_sats","available_sats"]})"},
      {wallet, "get_block_template", "none",
       R"({"type":"object","properties":{"block":{"$ref":"#/components/schemas/Block","description":"Block to pass to `connect_block` once its BMM request is included in a\nmainchain block"},"critical_hash":{"$ref":"#/components/schemas/BlockHash","description":"Block hash to commit to in a BMM request"},"fees_sats":{"type":"integer","format":"u-int64","minimum":0,"description":"Fees collected by the transactions in the block, in sats"}},"required":["critical_hash","block","fees_sats"]})"},
  };
  for (const Case& c : cases) {
    const auto [request, result] = schemas(c.doc, c.path);
    EXPECT_EQ(request, c.request) << c.path;
    EXPECT_EQ(result, c.result) << c.path;
  }
  // A request object never lists required properties.
  const Json& connect = node["paths"]["connect_block"]["post"]["requestBody"]["content"]["application/json"]["schema"];
  EXPECT_EQ(keys(connect["properties"]), (std::vector<std::string>{"block", "main_block_hash"}));
  EXPECT_FALSE(connect.contains("required"));
  // The document describes its own method's result merely as an object, without listing members.
  EXPECT_EQ(schemas(json_of(RpcDoc::openapi()), "openapi_schema").second, R"({"type":"object"})");
}

TEST(Documents, VerboseComponents) {
  const Json doc = json_of(node::get_block::untyped::RpcDoc::openapi());
  // The transaction's members are not repeated here but come in through the reference, and the
  // second part adds just the bytes. This matches the flat JSON form, where both sets of members
  // share one object.
  EXPECT_EQ(doc["components"]["schemas"]["TransactionVerbose"].dump(),
            R"({"allOf":[{"$ref":"#/components/schemas/Transaction"},{"type":"object","properties":{"canonical_bytes":{"type":"string"}},"required":["canonical_bytes"]}]})");
  // The array items must refer to the verbose record, not to the plain "Transaction".
  EXPECT_EQ(doc["components"]["schemas"]["BodyVerbose"]["properties"]["transactions"].dump(),
            R"({"type":"array","items":{"$ref":"#/components/schemas/TransactionVerbose"}})");
}

TEST(Merge, KeepsTheFirstAndAddsOnlyWhatIsMissing) {
  Document a = wallet::RpcDoc::openapi();
  const Document before = a;
  // Merging a document into itself finds every path and name already present, so nothing is
  // inserted into the maps being walked.
  merge(a, a);
  EXPECT_EQ(a, before);

  Document b = node::PrivateRpcDoc::openapi();
  // The private document registers no schemas of its own, so this one takes effect in `b` and
  // clashes with the wallet's "Address" in the merge.
  b.register_schema("Address", halvern_types::schema::object());
  // Differs from the wallet's operation in its description, so an overwrite would show in the last
  // comparison.
  b.paths["balance"].post = Operation{"other", "balance", std::nullopt, std::nullopt};
  merge(a, b);
  // 21 wallet paths and 5 private ones; "balance" is in both documents and adds none.
  EXPECT_EQ(a.paths.size(), 26u);
  EXPECT_EQ(a.schemas.at("Address"), before.schemas.at("Address"));
  EXPECT_EQ(a.paths.at("balance"), before.paths.at("balance"));
}

}  // namespace
}  // namespace halvern_app_rpc_api::open_api
