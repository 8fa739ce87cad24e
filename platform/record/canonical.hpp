// The canonical encoding: the bytes that are hashed and signed and whose length is a value's
// canonical size. Little-endian fixed-width integers, booleans as one byte, fixed arrays raw,
// lists and strings with a 32-bit element count, options and enums with a 1-byte tag, records
// as their fields in order. Written into any byte sink, so it streams straight into a hasher.
// How records describe themselves: record.hpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/codec/codec.hpp"
#include "platform/record/binary.hpp"
#include "platform/record/record.hpp"

namespace platform::record {

// Appends the canonical encoding of `value`. Throws platform::codec::EncodeError only when a
// list or string holds more than 4,294,967,295 elements.
template <platform::codec::ByteSink S, class T>
void write_canonical(platform::codec::Writer<S>& w, const T& value);

// Appends the canonical encoding of `value` as adapter A writes it: element adapters apply
// their adapters to the elements; an adapter without `encode_canonical` (or void) leaves the
// type's own form.
template <class A, platform::codec::ByteSink S, class T>
void write_canonical_as(platform::codec::Writer<S>& w, const T& value);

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

// The canonical choices in the walk shared with the storage encoding: 32-bit counts, 1-byte
// enum tags, `encode_canonical` hooks, and fields marked skip_canonical left out.
struct CanonicalEncoding {
  template <platform::codec::ByteSink S, class T>
  requires requires(platform::codec::Writer<S>& w, const T& v) { encode_canonical(w, v); }
  static void hook(platform::codec::Writer<S>& w, const T& value) { encode_canonical(w, value); }
  template <class A, platform::codec::ByteSink S, class T>
  requires requires(platform::codec::Writer<S>& w, const T& v) { A::encode_canonical(w, v); }
  static void adapter_hook(platform::codec::Writer<S>& w, const T& value) {
    A::encode_canonical(w, value);
  }
  template <platform::codec::ByteSink S>
  static void length(platform::codec::Writer<S>& w, size_t n) {
    write_canonical_length(w, n);
  }
  template <platform::codec::ByteSink S>
  static void variant_index(platform::codec::Writer<S>& w, size_t index) {
    w.u8(static_cast<uint8_t>(index));
  }
  template <class... O>
  static constexpr bool kSkips = kHasOption<SkipCanonical, O...>;
};

}  // namespace detail

template <class A, platform::codec::ByteSink S, class T>
void write_canonical_as(platform::codec::Writer<S>& w, const T& value) {
  detail::write_binary_as<detail::CanonicalEncoding, A>(w, value);
}

template <platform::codec::ByteSink S, class T>
void write_canonical(platform::codec::Writer<S>& w, const T& value) {
  detail::write_binary<detail::CanonicalEncoding>(w, value);
}

}  // namespace platform::record
