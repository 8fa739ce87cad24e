/*
 * Builds and compares the schema values from which components are described. The small builders
 * start from `of_type` or an empty schema and set only what differs, leaving the rest at its
 * defaults. The `describe` overloads give outside types fixed names with plain schemas and no
 * nested components, and `nested_of` flattens the components a schema refers to.
 */
#include "types/schema.hpp"

#include <algorithm>

namespace halvern_types::schema {

Schema::Schema() = default;

Schema& Schema::property(std::string name, Schema schema, bool is_required) {
  // Must copy the name before it is moved into `properties` below. Adding "b" and then "a" gives
  // properties a, b but required b, a.
  if (is_required) required.push_back(name);
  auto at = std::lower_bound(properties.begin(), properties.end(), name,
                             [](const auto& p, const std::string& n) { return p.first < n; });
  properties.insert(at, {std::move(name), std::move(schema)});
  return *this;
}

// Written out because a defaulted comparison would compare the shared pointers by address. Here
// two sub-schemas are equal when their contents are, and an absent one equals only another absent
// one.
bool operator==(const Schema& a, const Schema& b) {
  auto same = [](const std::shared_ptr<const Schema>& x, const std::shared_ptr<const Schema>& y) {
    return x && y ? *x == *y : x == y;
  };
  return same(a.items, b.items) && same(a.property_names, b.property_names) &&
         same(a.additional_properties, b.additional_properties) && a.type == b.type &&
         a.ref == b.ref && a.format == b.format && a.minimum == b.minimum &&
         a.integral_minimum == b.integral_minimum && a.all_of == b.all_of &&
         a.unique_items == b.unique_items && a.default_null == b.default_null &&
         a.description == b.description && a.properties == b.properties &&
         a.required == b.required && a.one_of == b.one_of && a.prefix_items == b.prefix_items &&
         a.closed_items == b.closed_items && a.enum_values == b.enum_values;
}

std::vector<Named> nested_of(const std::vector<Component>& parts) {
  std::vector<Named> out;
  for (const Component& c : parts) out.push_back({c.name, c.schema});
  // A second pass, so that all direct components come before anything they bring along. Parts A
  // (nested X) and B give A, B, X; repeated names are kept.
  for (const Component& c : parts) out.insert(out.end(), c.nested.begin(), c.nested.end());
  return out;
}

Schema of_type(Type type) {
  Schema s;
  s.type = type;
  return s;
}

Schema string() { return of_type(Type::String); }
Schema object() { return of_type(Type::Object); }
Schema null() { return of_type(Type::Null); }

Schema reference(std::string_view name) {
  Schema s;
  s.ref = name;
  return s;
}

Schema array(Schema items) {
  Schema s = of_type(Type::Array);
  s.items = std::make_shared<const Schema>(std::move(items));
  return s;
}

Schema pair_of(Schema first, Schema second) {
  Schema s = of_type(Type::Array);
  s.prefix_items = {std::move(first), std::move(second)};
  // Without this, items after the first two would be allowed, since `items` is left unset.
  s.closed_items = true;
  return s;
}

Schema one_of(std::vector<Schema> alternatives) {
  Schema s;
  s.one_of = std::move(alternatives);
  return s;
}

Schema integer(unsigned bits, bool is_unsigned) {
  Schema s = of_type(Type::Integer);
  // For example, 32 bits give "u-int32" when unsigned and "int32" when signed; only the unsigned
  // form gets a minimum.
  s.format = (is_unsigned ? "u-int" : "int") + std::to_string(bits);
  if (is_unsigned) s.minimum = 0.0;
  return s;
}

Component describe(std::type_identity<BitcoinAddr>) { return {"bitcoin.Address", string(), {}}; }
Component describe(std::type_identity<BitcoinBlockHash>) {
  return {"bitcoin.BlockHash", string(), {}};
}
Component describe(std::type_identity<BitcoinOutPoint>) {
  return {"bitcoin.OutPoint", object(), {}};
}
Component describe(std::type_identity<BitcoinTransaction>) {
  return {"bitcoin.Transaction", object(), {}};
}
Component describe(std::type_identity<UtreexoNodeHash>) {
  return {"utreexo.NodeHash", string(), {}};
}
Component describe(std::type_identity<UtreexoProof>) { return {"utreexo.Proof", object(), {}}; }
Component describe(std::type_identity<hashes::M6id>) { return {"M6id", string(), {}}; }

}  // namespace halvern_types::schema
