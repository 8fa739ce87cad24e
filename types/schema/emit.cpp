/*
 * Turns the schema model into ordered JSON. schema writes one node and calls itself for each
 * sub-schema; components puts a component and its nested schemas side by side under their names.
 * ordered_json keeps insertion order, so the order of the statements in schema is the member order
 * of the output.
 */
#include "types/schema/emit.hpp"

#include <nlohmann/json.hpp>

namespace halvern_types::schema::emit {
namespace {

using Json = nlohmann::ordered_json;

std::string_view type_name(Type type) {
  switch (type) {
    case Type::Object: return "object";
    case Type::Array: return "array";
    case Type::String: return "string";
    case Type::Integer: return "integer";
    case Type::Null: return "null";
    case Type::Boolean: return "boolean";
  }
  return "null";
}

}  // namespace

Json schema(const Schema& s) {
  Json out = Json::object();
  if (!s.ref.empty()) out["$ref"] = s.ref_path();
  if (s.type) out["type"] = type_name(*s.type);
  if (!s.format.empty()) out["format"] = s.format;
  if (s.minimum) {
    // For a whole minimum both branches give the same number but different text: a double zero is
    // dumped as 0.0, an int64_t zero as 0.
    if (s.integral_minimum) {
      out["minimum"] = static_cast<int64_t>(*s.minimum);
    } else {
      out["minimum"] = *s.minimum;
    }
  }
  if (!s.description.empty()) out["description"] = s.description;
  if (!s.enum_values.empty()) out["enum"] = s.enum_values;
  if (!s.one_of.empty()) {
    // ordered_json stores members in a vector, so another insert into out could leave this
    // reference dangling; it is used only within its block.
    Json& alternatives = out["oneOf"] = Json::array();
    for (const Schema& alternative : s.one_of) alternatives.push_back(schema(alternative));
  }
  if (!s.all_of.empty()) {
    Json& parts = out["allOf"] = Json::array();
    for (const Schema& part : s.all_of) parts.push_back(schema(part));
  }
  if (!s.prefix_items.empty()) {
    Json& prefix = out["prefixItems"] = Json::array();
    for (const Schema& item : s.prefix_items) prefix.push_back(schema(item));
  }
  // closed_items wins: with both set, the items schema is not written.
  if (s.closed_items) {
    out["items"] = false;
  } else if (s.items) {
    out["items"] = schema(*s.items);
  }
  if (s.unique_items) out["uniqueItems"] = true;
  if (!s.properties.empty()) {
    Json& properties = out["properties"] = Json::object();
    for (const auto& [name, property] : s.properties) properties[name] = schema(property);
  }
  if (!s.required.empty()) out["required"] = s.required;
  if (s.property_names) out["propertyNames"] = schema(*s.property_names);
  if (s.additional_properties) out["additionalProperties"] = schema(*s.additional_properties);
  if (s.default_null) out["default"] = nullptr;
  return out;
}

Json components(const Component& component) {
  Json out = Json::object();
  out[component.name] = schema(component.schema);
  // The component's own name is already in out, so a nested schema of that name is dropped too.
  for (const Named& nested : component.nested)
    if (!out.contains(nested.name)) out[nested.name] = schema(nested.schema);
  return out;
}

}  // namespace halvern_types::schema::emit
