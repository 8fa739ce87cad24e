// The debug form: one line of text for logs, test failures and error sources, walked from the
// same `fields` description as the encodings.
//
//   record     Name { a: <a>, b: <b> }    (no fields: Name; transparent: Name(<field>), or
//              just <field> without a kName)
//   enum       Unit | Name(<content>) | Name { a: <a> }   (a struct variant lists its fields;
//              an enum that sets `static constexpr bool kHoldsNamedRecords = true` shows a
//              variant whose record has a kName as Name(<record>): the variant holds a record
//              of the model rather than being a struct of its own)
//   option     None | Some(<value>)
//   list, set, fixed array   [<a>, <b>]        map   {<k>: <v>, ...}      tuple   (<a>, <b>)
//   bool, integers           true, 42          text  "quoted"
//
// A type whose debug text is deliberately special says so in one place: a `debug_string()`
// member (used as it is); a newtype or a type without fields that has a `to_string()` member
// shows that display text (as hashes do), and so does an `enum class` with a `to_string(value)`
// found next to it. An adapter may declare `static std::string
// debug_string(const F&)` for its field.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "platform/codec/codec.hpp"
#include "platform/codec/quote.hpp"
#include "platform/record/record.hpp"

namespace platform::record {

// The debug form of `value`; cannot fail.
template <class T>
std::string debug_string(const T& value);

// The debug form of `value` as adapter A shows it (element adapters apply to the elements).
template <class A, class T>
std::string debug_string_as(const T& value);

// The decimal digits of a 128-bit integer.
std::string wide_integer_text(codec::u128 magnitude, bool negative);

namespace detail {

template <class It>
std::string debug_list(It first, It last, std::string_view open, std::string_view close,
                       auto&& one) {
  std::string out(open);
  for (It it = first; it != last; ++it) {
    if (it != first) out += ", ";
    out += one(*it);
  }
  return out + std::string(close);
}

struct DebugFields {
  std::string& out;
  bool first = true;
  template <class F, class... O>
  void operator()(std::string_view name, const F& field, O...) {
    out += first ? " { " : ", ";
    first = false;
    out += name;
    out += ": ";
    out += debug_string_as<AdapterOf<O...>>(field);
  }
};

struct DebugTransparent {
  std::string& out;
  template <class F, class... O>
  void operator()(std::string_view, const F& field, O...) const {
    out += debug_string_as<AdapterOf<O...>>(field);
  }
};

// Whether variant A of enum T lists its fields under the variant's name (a struct variant).
template <class T, class A>
inline constexpr bool kShowsAsStructVariant =
    Record<A> && !kIsTransparent<A> && !requires {
      requires T::kHoldsNamedRecords;
      A::kName;
    };

template <class T>
std::string debug_record(std::string_view name, const T& value) {
  std::string out(name);
  if constexpr (kIsTransparent<T>) {
    out += "(";
    T::fields(value, DebugTransparent{out});
    return out + ")";
  } else {
    DebugFields walk{out};
    T::fields(value, walk);
    return walk.first ? out : out + " }";
  }
}

}  // namespace detail

template <class A, class T>
std::string debug_string_as(const T& value) {
  if constexpr (kIsEach<A>) {
    using E = typename detail::IsEach<A>::element;
    return detail::debug_list(value.begin(), value.end(), "[", "]",
                              [](const auto& e) { return debug_string_as<E>(e); });
  } else if constexpr (kIsEntries<A>) {
    using K = typename detail::IsEntries<A>::key_adapter;
    using V = typename detail::IsEntries<A>::value_adapter;
    return detail::debug_list(value.begin(), value.end(), "{", "}", [](const auto& kv) {
      return debug_string_as<K>(kv.first) + ": " + debug_string_as<V>(kv.second);
    });
  } else if constexpr (requires { A::debug_string(value); }) {
    return A::debug_string(value);
  } else {
    return debug_string(value);
  }
}

template <class T>
std::string debug_string(const T& value) {
  if constexpr (requires { value.debug_string(); }) {
    return value.debug_string();
  } else if constexpr (requires { value.to_string(); } && !Enum<T> &&
                       (!Record<T> || kIsTransparent<T>)) {
    return value.to_string();
  } else if constexpr (std::is_enum_v<T> && requires { to_string(value); }) {
    return std::string(to_string(value));
  } else if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, codec::u128>) {
    return wide_integer_text(value, false);
  } else if constexpr (std::is_same_v<T, codec::i128>) {
    return wide_integer_text(value < 0 ? codec::u128{0} - static_cast<codec::u128>(value)
                                       : static_cast<codec::u128>(value),
                             value < 0);
  } else if constexpr (std::is_integral_v<T>) {
    return std::to_string(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return platform::codec::quoted(value);
  } else if constexpr (kIsStdArray<T> || kIsVector<T> || kIsSet<T>) {
    return debug_string_as<Each<void>>(value);
  } else if constexpr (kIsMap<T>) {
    return debug_string_as<Entries<void, void>>(value);
  } else if constexpr (kIsOptional<T>) {
    return value ? "Some(" + debug_string(*value) + ")" : "None";
  } else if constexpr (kIsTuple<T>) {
    std::string out = "(";
    std::apply(
        [&](const auto&... e) {
          bool first = true;
          ((out += (first ? "" : ", ") + debug_string(e), first = false), ...);
        },
        value);
    return out + ")";
  } else if constexpr (Enum<T>) {
    const VariantOf<T>& v = value;
    const std::string_view name = T::kVariants[v.index()];
    return std::visit(
        [&](const auto& alt) -> std::string {
          using A = std::remove_cvref_t<decltype(alt)>;
          if constexpr (kIsUnit<A>) {
            return std::string(name);
          } else if constexpr (detail::kShowsAsStructVariant<T, A>) {
            return detail::debug_record(name, alt);
          } else {
            return std::string(name) + "(" + debug_string(alt) + ")";
          }
        },
        v);
  } else if constexpr (Record<T> && kIsTransparent<T> && !requires { T::kName; }) {
    std::string out;
    T::fields(value, detail::DebugTransparent{out});
    return out;
  } else if constexpr (Record<T>) {
    return detail::debug_record(T::kName, value);
  } else {
    static_assert(kAlwaysFalse<T>, "no debug form for this type");
  }
}

}  // namespace platform::record
