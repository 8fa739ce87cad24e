// Schemas of method parameters and results, written in place in the operations of a document:
// a named record as its own schema (its nested records as references), lists and sets as arrays
// of in-place items, options as a "oneOf" of null and the value, integers with an integral
// minimum, any JSON value as {} and "no value" as {"default": null}.
#pragma once

#include <set>
#include <type_traits>
#include <vector>

#include "platform/record/record.hpp"
#include "types/schema.hpp"
#include "types/net/peer.hpp"
#include "types/transaction.hpp"
#include "types/util/bitcoin_address.hpp"
#include "types/util/mainchain_hash.hpp"

namespace halvern_app_rpc_api {

// A JSON value that a handler builds itself (a view), kept as compact JSON text.
struct JsonValue {
  std::string text = "null";
  friend bool operator==(const JsonValue&, const JsonValue&) = default;
};

}  // namespace halvern_app_rpc_api

namespace halvern_app_rpc_api::schema {

namespace hs = halvern_types::schema;

// A mainchain txid (a plain string in documents).
struct BitcoinTxid {};
// An optional T, documented as {"oneOf": [{"type": "null"}, <T's schema>]}.
template <class T>
struct Optional {
  using Value = T;
};
template <class T>
inline constexpr bool kIsOptionalSchema = false;
template <class T>
inline constexpr bool kIsOptionalSchema<Optional<T>> = true;

// Marks every integer minimum of `schema` written in place (not behind a reference) as
// integral: the API's own schemas write 0, the chain records' 0.0.
void integral_minimums(hs::Schema& schema);

// The schema of a record the API defines for itself: walked from its fields, integer minimums
// integral, and the description of an optional member on the value's alternative.
template <class T>
hs::Component api_component() {
  hs::Component c = hs::component<T>();
  integral_minimums(c.schema);
  for (auto& [name, property] : c.schema.properties) {
    if (property.one_of.size() == 2 && !property.description.empty()) {
      property.one_of[1].description = std::move(property.description);
      property.description.clear();
    }
  }
  return c;
}

// The components a document registers, each under its name, in this order.
template <class... T>
std::vector<hs::Component> registered() {
  auto one = []<class C>(std::type_identity<C>) {
    if constexpr (requires { C::kApiRecord; }) {
      return api_component<C>();
    } else {
      return hs::component<C>();
    }
  };
  return {one(std::type_identity<T>{})...};
}

// The in-place schema of a parameter or result of type F written through adapter A.
template <class F, class A = void>
hs::Schema in_place() {
  namespace record = platform::record;
  using halvern_types::transaction::Authorized;
  using halvern_types::transaction::Transaction;
  if constexpr (std::is_void_v<F>) {
    hs::Schema s;
    s.default_null = true;
    return s;
  } else if constexpr (std::is_same_v<F, BitcoinTxid> ||
                       std::is_same_v<F, halvern_types::net::peer::Address>) {
    return hs::string();
  } else if constexpr (requires { typename A::template SchemaAs<F>; }) {
    return in_place<typename A::template SchemaAs<F>>();
  } else if constexpr (std::is_same_v<A, halvern_types::util::BitcoinAddress>) {
    return hs::component<hs::BitcoinAddr>().schema;
  } else if constexpr (record::kIsEach<A>) {
    hs::Schema s = hs::array(in_place<typename F::value_type, typename record::detail::IsEach<A>::element>());
    s.unique_items = record::kIsSet<F>;
    return s;
  } else if constexpr (requires { F::in_place_schema(); }) {
    return F::in_place_schema();
  } else if constexpr (std::is_same_v<F, JsonValue>) {
    return hs::Schema{};
  } else if constexpr (std::is_same_v<F, Authorized<Transaction>>) {
    return halvern_types::transaction::authorized_schema(hs::ref<Transaction>());
  } else if constexpr (requires { F::kApiRecord; }) {
    return api_component<F>().schema;
  } else if constexpr (hs::Described<F>) {
    return hs::component<F>().schema;
  } else if constexpr (std::is_same_v<F, bool>) {
    return hs::of_type(hs::Type::Boolean);
  } else if constexpr (std::is_integral_v<F>) {
    hs::Schema s = hs::integer<F>();
    s.integral_minimum = true;
    return s;
  } else if constexpr (std::is_same_v<F, std::string>) {
    return hs::string();
  } else if constexpr (record::kIsOptional<F>) {
    return hs::one_of({hs::null(), in_place<typename F::value_type, A>()});
  } else if constexpr (kIsOptionalSchema<F>) {
    return hs::one_of({hs::null(), in_place<typename F::Value>()});
  } else if constexpr (record::kIsVector<F> || record::kIsSet<F>) {
    hs::Schema s = hs::array(in_place<typename F::value_type>());
    s.unique_items = record::kIsSet<F>;
    return s;
  } else {
    static_assert(record::kAlwaysFalse<F>, "no in-place schema for this type");
  }
}

}  // namespace halvern_app_rpc_api::schema
