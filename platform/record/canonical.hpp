// The canonical encoding: the bytes that are hashed and signed and whose length is a value's
// canonical size. Little-endian fixed-width integers, booleans as one byte, fixed arrays raw,
// lists and strings with a 32-bit element count, options and enums with a 1-byte tag, records
// as their fields in order. Written into any byte sink, so it streams straight into a hasher.
// How records describe themselves: record.hpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/codec/codec.hpp"
#include "platform/record/record.hpp"

namespace platform::record {

// Appends the canonical encoding of `value`. Throws platform::codec::EncodeError only when a
// list or string holds more than 4,294,967,295 elements.
template <platform::codec::ByteSink S, class T>
void write_canonical(platform::codec::Writer<S>& w, const T& value);

template <platform::codec::ByteSink S, class T>
void write_canonical(S& sink, const T& value) {
  platform::codec::Writer<S> w(sink);
  write_canonical(w, value);
}

// The length of the canonical encoding, counted without building it.
template <class T>
uint64_t canonical_size(const T& value) {
  platform::codec::CountingSink counter;
  write_canonical(counter, value);
  return counter.count();
}

// The canonical encoding as bytes.
template <class T>
platform::codec::Bytes canonical_bytes(const T& value) {
  platform::codec::Bytes out;
  out.reserve(static_cast<size_t>(canonical_size(value)));
  platform::codec::VectorSink sink(out);
  write_canonical(sink, value);
  return out;
}

// `n` as a 32-bit length prefix. Throws platform::codec::EncodeError when it does not fit.
uint32_t canonical_length(size_t n);

// Appends the 32-bit length prefix of a list or string of `n` elements; for adapters that
// write a list themselves. Throws platform::codec::EncodeError when `n` does not fit.
template <platform::codec::ByteSink S>
void write_canonical_length(platform::codec::Writer<S>& w, size_t n) {
  w.template le<uint32_t>(canonical_length(n));
}

namespace detail {

template <platform::codec::ByteSink S>
struct CanonicalFields {
  platform::codec::Writer<S>& w;
  template <class F, class... O>
  void operator()(std::string_view, const F& field, O...) const {
    if constexpr (!kHasOption<SkipCanonical, O...>) {
      using A = AdapterOf<O...>;
      if constexpr (requires { A::encode_canonical(w, field); })
        A::encode_canonical(w, field);
      else
        write_canonical(w, field);
    }
  }
};

}  // namespace detail

template <platform::codec::ByteSink S, class T>
void write_canonical(platform::codec::Writer<S>& w, const T& value) {
  if constexpr (requires { encode_canonical(w, value); }) {
    encode_canonical(w, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(value);
  } else if constexpr (platform::codec::FixedInt<T>) {
    w.le(value);
  } else if constexpr (kIsStdArray<T>) {
    if constexpr (std::is_same_v<typename T::value_type, uint8_t>) {
      w.bytes(value);
    } else {
      for (const auto& e : value) write_canonical(w, e);
    }
  } else if constexpr (std::is_same_v<T, std::string> ||
                       std::is_same_v<T, std::vector<uint8_t>>) {
    write_canonical_length(w, value.size());
    w.bytes(platform::codec::ByteView(reinterpret_cast<const uint8_t*>(value.data()), value.size()));
  } else if constexpr (kIsVector<T> || kIsSet<T>) {
    write_canonical_length(w, value.size());
    for (const auto& e : value) write_canonical(w, e);
  } else if constexpr (kIsMap<T>) {
    write_canonical_length(w, value.size());
    for (const auto& [k, v] : value) {
      write_canonical(w, k);
      write_canonical(w, v);
    }
  } else if constexpr (kIsOptional<T>) {
    w.u8(value ? 1 : 0);
    if (value) write_canonical(w, *value);
  } else if constexpr (kIsTuple<T>) {
    std::apply([&](const auto&... e) { (write_canonical(w, e), ...); }, value);
  } else if constexpr (Enum<T>) {
    const VariantOf<T>& v = value;
    w.u8(static_cast<uint8_t>(v.index()));
    std::visit(
        [&](const auto& alt) {
          if constexpr (!kIsUnit<std::remove_cvref_t<decltype(alt)>>) write_canonical(w, alt);
        },
        v);
  } else if constexpr (Record<T>) {
    T::fields(value, detail::CanonicalFields<S>{w});
  } else {
    static_assert(kAlwaysFalse<T>, "no canonical encoding for this type");
  }
}

}  // namespace platform::record
