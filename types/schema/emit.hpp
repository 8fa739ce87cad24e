// Writing the schema model into OpenAPI documents.
//
// A schema becomes a JSON object with its members in this order, each only when set:
// "$ref" ("#/components/schemas/<name>"), "type", "format", "minimum" (a floating-point
// number, 0.0, unless `integral_minimum`: 0), "description", "enum", "oneOf", "allOf",
// "prefixItems", "items" (false when closed), "uniqueItems", "properties" (by name), "required"
// (in declaration order), "propertyNames", "additionalProperties", "default" (null).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "types/schema.hpp"

namespace halvern_types::schema::emit {

// The JSON form of `schema`.
nlohmann::ordered_json schema(const Schema& schema);

// The entries a document registers for `component`: its own schema and then every nested
// one, as name -> schema; a name that occurs again keeps its first schema.
nlohmann::ordered_json components(const Component& component);

}  // namespace halvern_types::schema::emit
