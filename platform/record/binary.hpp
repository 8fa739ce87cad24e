// The writing walk the two binary encodings share (canonical.hpp, storage.hpp): how each shape
// of value is laid out. An encoding `E` decides only what differs between them:
//
//   struct E {
//     // The type's own hook (found by argument-dependent lookup) and an adapter's member; each
//     // constrained so that `requires` tells whether it applies.
//     template <class S, class T> static void hook(Writer<S>& w, const T& value);
//     template <class A, class S, class T> static void adapter_hook(Writer<S>& w, const T& value);
//     template <class S> static void length(Writer<S>& w, size_t n);      // list/string count
//     template <class S> static void variant_index(Writer<S>& w, size_t i);  // enum tag
//     // Whether a field with options O is left out.
//     template <class... O> static constexpr bool kSkips = ...;
//   };
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/codec/codec.hpp"
#include "platform/record/record.hpp"

namespace platform::record::detail {

// Appends `value` in encoding E.
template <class E, platform::codec::ByteSink S, class T>
void write_binary(platform::codec::Writer<S>& w, const T& value);

// Appends `value` in encoding E as adapter A writes it: element adapters apply their adapters to
// the elements; an adapter without E's member (or void) leaves the type's own form.
template <class E, class A, platform::codec::ByteSink S, class T>
void write_binary_as(platform::codec::Writer<S>& w, const T& value);

template <class E, platform::codec::ByteSink S>
struct BinaryFieldWriter {
  platform::codec::Writer<S>& w;
  template <class F, class... O>
  void operator()(std::string_view, const F& field, O...) const {
    if constexpr (!E::template kSkips<O...>) write_binary_as<E, AdapterOf<O...>>(w, field);
  }
};

template <class E, class A, platform::codec::ByteSink S, class T>
void write_binary_as(platform::codec::Writer<S>& w, const T& value) {
  if constexpr (kIsEach<A>) {
    if constexpr (!kIsStdArray<T>) E::length(w, value.size());
    for (const auto& e : value) write_binary_as<E, typename IsEach<A>::element>(w, e);
  } else if constexpr (kIsEntries<A>) {
    E::length(w, value.size());
    for (const auto& [k, v] : value) {
      write_binary_as<E, typename IsEntries<A>::key_adapter>(w, k);
      write_binary_as<E, typename IsEntries<A>::value_adapter>(w, v);
    }
  } else if constexpr (requires { E::template adapter_hook<A>(w, value); }) {
    E::template adapter_hook<A>(w, value);
  } else {
    write_binary<E>(w, value);
  }
}

template <class E, platform::codec::ByteSink S, class T>
void write_binary(platform::codec::Writer<S>& w, const T& value) {
  if constexpr (requires { E::hook(w, value); }) {
    E::hook(w, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(value);
  } else if constexpr (platform::codec::FixedInt<T>) {
    w.le(value);
  } else if constexpr (kIsStdArray<T>) {
    if constexpr (std::is_same_v<typename T::value_type, uint8_t>) {
      w.bytes(value);
    } else {
      write_binary_as<E, Each<void>>(w, value);
    }
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::vector<uint8_t>>) {
    E::length(w, value.size());
    w.bytes(
        platform::codec::ByteView(reinterpret_cast<const uint8_t*>(value.data()), value.size()));
  } else if constexpr (kIsVector<T> || kIsSet<T>) {
    write_binary_as<E, Each<void>>(w, value);
  } else if constexpr (kIsMap<T>) {
    write_binary_as<E, Entries<void, void>>(w, value);
  } else if constexpr (kIsOptional<T>) {
    w.u8(value ? 1 : 0);
    if (value) write_binary<E>(w, *value);
  } else if constexpr (kIsTuple<T>) {
    std::apply([&](const auto&... e) { (write_binary<E>(w, e), ...); }, value);
  } else if constexpr (Enum<T>) {
    const VariantOf<T>& v = value;
    E::variant_index(w, v.index());
    std::visit(
        [&](const auto& alt) {
          if constexpr (!kIsUnit<std::remove_cvref_t<decltype(alt)>>) write_binary<E>(w, alt);
        },
        v);
  } else if constexpr (Record<T>) {
    T::fields(value, BinaryFieldWriter<E, S>{w});
  } else {
    static_assert(kAlwaysFalse<T>, "no binary encoding of this kind for this type");
  }
}

}  // namespace platform::record::detail
