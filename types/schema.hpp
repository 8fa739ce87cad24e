// The OpenAPI schema model of the data model's records: a small value type that can say what
// the documents need (object, array, string, integer and null types; integer formats with a
// minimum; descriptions; properties kept sorted by name with a `required` list in declaration
// order; array items, prefix items and closed arrays; oneOf; references to registered
// components; allowed string values), and the registered components with the schemas they
// bring along. Writing documents from it is the emitter's job.
//
// A record or an enum (platform/record) is a component without further code (see
// `record_component`); a record is an object named `kName`,
// described by its `static constexpr std::string_view kDoc` (when present), whose properties
// are its fields (see `detail::SchemaFields`; options are `oneOf` null and the value). A type whose
// schema is deliberately different, or that is not such a record, has an overload
// `describe(std::type_identity<T>)` returning its `Component`, found by argument-dependent
// lookup next to the type (or here, for types defined elsewhere); it takes precedence. A
// component's `nested` list holds, in order, every component it refers to, then the nested
// schemas of each of those in turn.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/record/record.hpp"
#include "types/hashes.hpp"

namespace halvern_types::schema {

enum class Type : uint8_t { Object, Array, String, Integer, Null, Boolean };

class Schema {
 public:
  // Declared here and defaulted in schema.cpp: the implicit one would need the complete
  // Schema inside `properties` while the class is still being defined (clang refuses that).
  Schema();

  std::optional<Type> type;
  // The name of a registered component this schema refers to ("$ref" to
  // "#/components/schemas/" and the name); empty when the schema is not a reference.
  std::string ref;
  std::string format;
  std::optional<double> minimum;
  // The minimum is written as an integer (0) rather than a floating-point number (0.0).
  bool integral_minimum = false;
  std::string description;
  // Sorted by name.
  std::vector<std::pair<std::string, Schema>> properties;
  std::vector<std::string> required;
  std::vector<Schema> one_of;
  std::vector<Schema> all_of;
  std::vector<Schema> prefix_items;
  // Absent: any items; with `closed_items` no items beyond the prefix items are allowed.
  std::shared_ptr<const Schema> items;
  bool closed_items = false;
  bool unique_items = false;
  // {"default": null}: the schema of a value that is always null.
  bool default_null = false;
  std::vector<std::string> enum_values;
  // Maps: the schema of every member name, and of every member value not listed in
  // `properties`; absent when not constrained.
  std::shared_ptr<const Schema> property_names;
  std::shared_ptr<const Schema> additional_properties;

  // Adds a property in name order; `required` appends its name to the required list.
  Schema& property(std::string name, Schema schema, bool required = true);
  Schema& describe(std::string text) {
    description = std::move(text);
    return *this;
  }

  // The full reference text, "#/components/schemas/<ref>".
  std::string ref_path() const { return "#/components/schemas/" + ref; }

  friend bool operator==(const Schema& a, const Schema& b);
};

// A schema of the given type with nothing else set ("a plain string", "an object with no
// properties listed").
Schema of_type(Type type);
Schema string();
Schema object();
Schema null();
// A reference to the component `name`.
Schema reference(std::string_view name);
Schema array(Schema items);
// A closed array of exactly two items: `first`, then `second`.
Schema pair_of(Schema first, Schema second);
Schema one_of(std::vector<Schema> alternatives);
// An integer of `bits` width: format "int8" … "int64" or "u-int8" … "u-int64"; unsigned
// integers have the minimum 0.
Schema integer(unsigned bits, bool is_unsigned);
template <class I>
Schema integer() {
  static_assert(std::is_integral_v<I>);
  return integer(8 * sizeof(I), std::is_unsigned_v<I>);
}

struct Named {
  std::string name;
  Schema schema;
  friend bool operator==(const Named&, const Named&) = default;
};

struct Component {
  std::string name;
  Schema schema;
  std::vector<Named> nested;
};

// Types without data that describe outside types in the documents.
struct BitcoinAddr {};         // "bitcoin.Address": a plain string
struct BitcoinBlockHash {};    // "bitcoin.BlockHash": a plain string
struct BitcoinOutPoint {};     // "bitcoin.OutPoint": an object with no properties listed
struct BitcoinTransaction {};  // "bitcoin.Transaction": an object with no properties listed
struct UtreexoNodeHash {};     // "utreexo.NodeHash": a plain string
struct UtreexoProof {};        // "utreexo.Proof": an object with no properties listed

Component describe(std::type_identity<BitcoinAddr>);
Component describe(std::type_identity<BitcoinBlockHash>);
Component describe(std::type_identity<BitcoinOutPoint>);
Component describe(std::type_identity<BitcoinTransaction>);
Component describe(std::type_identity<UtreexoNodeHash>);
Component describe(std::type_identity<UtreexoProof>);

// The eight sidechain hashes and M6id: plain strings under their own names.
template <class Tag>
Component describe(std::type_identity<hashes::SidechainHash<Tag>>) {
  return {std::string(Tag::kName), string(), {}};
}
Component describe(std::type_identity<hashes::M6id>);

// A type with a component: a `describe` overload, a record with named fields or an enum.
template <class T>
concept Described = requires {
  describe(std::type_identity<T>{});
}
|| (platform::record::Record<T> && !platform::record::kIsTransparent<T>) ||
    platform::record::Enum<T>;

template <class T>
Component record_component();

template <Described T>
Component component() {
  if constexpr (requires { describe(std::type_identity<T>{}); }) {
    return describe(std::type_identity<T>{});
  } else {
    return record_component<T>();
  }
}

// A reference to T's component.
template <class T>
Schema ref() {
  return reference(component<T>().name);
}

// The nested list of a schema that refers to these components, in this order.
std::vector<Named> nested_of(const std::vector<Component>& parts);

template <class... Ts>
std::vector<Named> nested_of() {
  return nested_of({component<Ts>()...});
}

namespace detail {

// Whether adapter A changes the JSON form of an F.
template <class A, class F>
concept ChangesJson = requires(nlohmann::ordered_json& out, const F& value) {
  A::encode_json(out, value);
};

// The schema of a field of type F written through adapter A (void: none), adding the
// components it refers to to `refs`. An adapter that changes the JSON form names the type whose
// schema stands for it as `template <class F> using SchemaAs = ...;`.
template <class F, class A = void>
Schema field_schema(std::vector<Component>& refs) {
  namespace record = platform::record;
  if constexpr (requires { typename A::template SchemaAs<F>; }) {
    return field_schema<typename A::template SchemaAs<F>>(refs);
  } else if constexpr (record::kIsEach<A>) {
    return array(
        field_schema<typename F::value_type, typename record::detail::IsEach<A>::element>(refs));
  } else if constexpr (!std::is_void_v<A> && ChangesJson<A, F>) {
    static_assert(record::kAlwaysFalse<F>, "the adapter changes the JSON form: give it SchemaAs");
  } else if constexpr (Described<F>) {
    refs.push_back(component<F>());
    return reference(refs.back().name);
  } else if constexpr (std::is_same_v<F, std::string>) {
    return string();
  } else if constexpr (std::is_integral_v<F> && !std::is_same_v<F, bool>) {
    return integer<F>();
  } else if constexpr (record::kIsOptional<F>) {
    return one_of({null(), field_schema<typename F::value_type>(refs)});
  } else if constexpr (record::kIsVector<F> || record::kIsSet<F> || record::kIsStdArray<F>) {
    return array(field_schema<typename F::value_type>(refs));
  } else {
    static_assert(record::kAlwaysFalse<F>, "no schema for this field type: describe the record");
  }
}

// Adds each field as a property: required unless it may be absent when read (an option, or
// `default_if_missing`), described by its `record::doc` option.
struct SchemaFields {
  Schema& schema;
  std::vector<Component>& refs;
  template <class F, class... O>
  void operator()(std::string_view name, F&, O... options) const {
    namespace record = platform::record;
    Schema field = field_schema<F, record::AdapterOf<O...>>(refs);
    [[maybe_unused]] auto doc = [&](const auto& option) {
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(option)>, record::Doc>)
        field.describe(std::string(option.text));
    };
    (doc(options), ...);
    const bool required =
        !record::kIsOptional<F> && !record::kHasOption<record::DefaultIfMissing, O...>;
    schema.property(std::string(name), std::move(field), required);
  }
};

}  // namespace detail

// An enum is `oneOf` its variants in order, as JSON writes them: a unit variant is a string
// allowing only its name, any other an object with the one member named after the variant (a
// struct variant's fields inline, a newtype variant's content as a field of its type).
template <class T>
Component record_component() {
  namespace record = platform::record;
  Schema s;
  std::vector<Component> refs;
  if constexpr (record::Enum<T>) {
    using V = record::VariantOf<T>;
    [&]<size_t... I>(std::index_sequence<I...>) {
      auto variant = [&]<class A>(std::string name, std::type_identity<A>) {
        if constexpr (record::kIsUnit<A>) {
          Schema unit = string();
          unit.enum_values = {std::move(name)};
          s.one_of.push_back(std::move(unit));
        } else if constexpr (record::Record<A> && !record::kIsTransparent<A>) {
          Schema fields = object();
          A probe{};
          A::fields(probe, detail::SchemaFields{fields, refs});
          s.one_of.push_back(object().property(std::move(name), std::move(fields)));
        } else {
          s.one_of.push_back(object().property(std::move(name), detail::field_schema<A>(refs)));
        }
      };
      (variant(std::string(T::kVariants[I]),
               std::type_identity<std::variant_alternative_t<I, V>>{}),
       ...);
    }(std::make_index_sequence<std::variant_size_v<V>>{});
  } else {
    s = object();
    T probe{};
    T::fields(probe, detail::SchemaFields{s, refs});
  }
  if constexpr (requires { T::kDoc; }) s.describe(std::string(T::kDoc));
  return {std::string(T::kName), std::move(s), nested_of(refs)};
}

}  // namespace halvern_types::schema
