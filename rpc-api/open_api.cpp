/*
 * Turns an OpenAPI document held in sorted maps into JSON text, and merges one document into
 * another. Each operation is built with its request and response bodies wrapped alike, and
 * ordered_json then keeps the sorted order of the maps.
 */
#include "rpc-api/open_api.hpp"

#include "rpc-api/method_impl.hpp"
#include "types/schema/emit.hpp"

namespace halvern_app_rpc_api::open_api {
namespace {

using Json = nlohmann::ordered_json;
namespace emit = halvern_types::schema::emit;

Json content(const halvern_types::schema::Schema& schema) {
  Json out = Json::object();
  out["application/json"]["schema"] = emit::schema(schema);
  return out;
}

Json operation_json(const Operation& op) {
  Json out = Json::object();
  out["description"] = op.description;
  out["operationId"] = op.operation_id;
  if (op.request) out["requestBody"]["content"] = content(*op.request);
  // Set to an empty object first, so a method without a result type still writes "responses" as
  // {}.
  Json& responses = out["responses"] = Json::object();
  if (op.response) {
    responses["200"]["description"] = "";
    responses["200"]["content"] = content(*op.response);
  }
  return out;
}

}  // namespace

void Document::register_schema(std::string name, halvern_types::schema::Schema schema) {
  schemas.emplace(std::move(name), std::move(schema));
}

std::string Document::json_text(bool indented) const {
  Json out = Json::object();
  out["openapi"] = "3.1.0";
  out["info"]["title"] = "";
  out["info"]["version"] = "";
  // ordered_json keeps members in a vector, so adding one can invalidate references to its
  // siblings. All paths are filled in through this reference before "components" is added.
  Json& paths_json = out["paths"] = Json::object();
  for (const auto& [path, item] : paths) {
    Json& item_json = paths_json[path] = Json::object();
    if (item.post) item_json["post"] = operation_json(*item.post);
  }
  Json& components = out["components"] = Json::object();
  if (!schemas.empty()) {
    Json& named = components["schemas"] = Json::object();
    for (const auto& [name, schema] : schemas) named[name] = emit::schema(schema);
  }
  return indented ? out.dump(2) : out.dump();
}

void merge(Document& a, const Document& b) {
  for (const auto& [path, item] : b.paths) {
    PathItem& mine = a.paths[path];
    // A path new to `a` was just created with an empty slot, so this line fills it too.
    if (!mine.post) mine.post = item.post;
  }
  for (const auto& [name, schema] : b.schemas) a.register_schema(name, schema);
}

Document RpcDoc::openapi() { return build_document(Methods{}, {}); }


}  // namespace halvern_app_rpc_api::open_api

template struct halvern_app_rpc_api::Instantiate<halvern_app_rpc_api::open_api::Methods>;
