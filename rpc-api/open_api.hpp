// OpenAPI 3.1.0 documents of the method groups, their merge, and the open_api group.
//
// A document has "openapi" "3.1.0", an "info" with an empty title and version, one path per
// method keyed by its bare operation name, holding the one operation under "post", and the
// components its group registers by name. Every map is written in ascending byte order of its
// keys (upper case before lower case).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "rpc-api/method.hpp"
#include "rpc-api/schema.hpp"
#include "types/schema.hpp"

namespace halvern_app_rpc_api::open_api {

struct Operation {
  std::string description;
  std::string operation_id;
  // Absent for a method without parameters.
  std::optional<halvern_types::schema::Schema> request;
  // Absent for a method that declares no result type ("responses" is then {}).
  std::optional<halvern_types::schema::Schema> response;
  friend bool operator==(const Operation&, const Operation&) = default;
};

struct PathItem {
  std::optional<Operation> post;
  friend bool operator==(const PathItem&, const PathItem&) = default;
};

struct Document {
  std::map<std::string, PathItem> paths;
  std::map<std::string, halvern_types::schema::Schema> schemas;

  // Adds `name` unless already registered (the first schema stays).
  void register_schema(std::string name, halvern_types::schema::Schema schema);
  // The document as JSON text: compact, or indented by two spaces.
  std::string json_text(bool indented = false) const;
  friend bool operator==(const Document&, const Document&) = default;
};

// Merges `b` into `a`: paths and operation slots that `a` lacks, schemas whose names `a` lacks;
// nothing else of `b`.
void merge(Document& a, const Document& b);

// The document entry of `openapi_schema`.
struct OpenapiSchema {
  static constexpr std::string_view kOperation = "openapi_schema";
  static constexpr std::string_view kWire = kOperation;
  static constexpr std::string_view kDescription = "Get OpenAPI schema";
  using Params = NoParams;
  using Result = JsonValue;  // the OpenAPI document as a JSON object
  static halvern_types::schema::Schema result_schema() {
    return halvern_types::schema::object();
  }
};

using Methods = std::tuple<OpenapiSchema>;

// Which documents an implementation merges into its answer is its own choice.
class RpcServer : public ServerOf<Methods> {};

struct RpcDoc {
  // A new document of the group; cannot fail.
  static Document openapi();
};

}  // namespace halvern_app_rpc_api::open_api
