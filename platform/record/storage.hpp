// The storage encoding: LMDB keys and values and peer messages. Little-endian fixed-width
// integers, booleans as one byte, fixed arrays and tuples raw, lists, sets, maps, byte strings
// and text with a 64-bit count, options with a 1-byte tag, enums with a 32-bit variant index,
// records as their fields in order. Sets and maps are written in their iteration order; reading
// one requires ordered (std::set/std::map) keys strictly increasing under the key type's own
// comparison and refuses a repeated key in a hash set or map. Reading takes one value from the
// front of the input and ignores what follows; it never reserves memory from an untrusted count
// beyond what the remaining input could hold. How records describe themselves: record.hpp.
#pragma once

#include "platform/codec/codec.hpp"
#include "platform/record/binary.hpp"
#include "platform/record/record.hpp"

namespace platform::record {

// Appends the storage encoding of `value`; cannot fail.
template <platform::codec::ByteSink S, class T>
void write_storage(platform::codec::Writer<S>& w, const T& value);

// Reads one value into `out` (a default-constructed value). Throws platform::codec::DecodeError.
template <class T>
void read_storage(platform::codec::Reader& r, T& out);

template <class T>
T read_storage(platform::codec::Reader& r) {
  T out{};
  read_storage(r, out);
  return out;
}

// The length of the storage encoding, counted without building it.
template <class T>
uint64_t storage_size(const T& value) {
  platform::codec::CountingSink counter;
  platform::codec::Writer w(counter);
  write_storage(w, value);
  return counter.count();
}

// The storage encoding as bytes; the buffer is sized once.
template <class T>
platform::codec::Bytes to_bytes(const T& value) {
  platform::codec::Bytes out;
  out.reserve(static_cast<size_t>(storage_size(value)));
  platform::codec::VectorSink sink(out);
  platform::codec::Writer w(sink);
  write_storage(w, value);
  return out;
}

// Reads a value from the front of `bytes`; bytes after it are ignored.
template <class T>
T from_bytes(platform::codec::ByteView bytes) {
  platform::codec::Reader r(bytes);
  return read_storage<T>(r);
}

// The storage encoding of `value` as adapter A writes it (see write_storage_as below), and the
// reading of a T so written from the front of `bytes`.
template <class A, class T>
platform::codec::Bytes to_bytes_as(const T& value);
template <class A, class T>
T from_bytes_as(platform::codec::ByteView bytes);

// A lower bound of the storage size of any value of T, to bound reservations. A type with its
// own hooks may declare `static constexpr size_t kStorageMinSize`; otherwise 0 is assumed.
template <class T>
size_t storage_min_size();

// The same three as adapter A encodes a value of T: element adapters apply their adapters to
// the elements; an adapter without the member (or void) leaves the type's own form.
template <class A, platform::codec::ByteSink S, class T>
void write_storage_as(platform::codec::Writer<S>& w, const T& value);
template <class A, class T>
void read_storage_as(platform::codec::Reader& r, T& out);
template <class A, class T>
size_t storage_min_size_as();

namespace detail {

// The greatest key of a non-empty ordered set or map.
template <class C>
const typename C::key_type& last_key(const C& ordered) {
  if constexpr (requires { typename C::mapped_type; }) {
    return ordered.rbegin()->first;
  } else {
    return *ordered.rbegin();
  }
}

// The storage choices in the walk shared with the canonical encoding: 64-bit counts, 32-bit
// enum indexes, `encode_storage` hooks, and every field written.
struct StorageEncoding {
  template <platform::codec::ByteSink S, class T>
  requires requires(platform::codec::Writer<S>& w, const T& v) { encode_storage(w, v); }
  static void hook(platform::codec::Writer<S>& w, const T& value) { encode_storage(w, value); }
  template <class A, platform::codec::ByteSink S, class T>
  requires requires(platform::codec::Writer<S>& w, const T& v) { A::encode_storage(w, v); }
  static void adapter_hook(platform::codec::Writer<S>& w, const T& value) {
    A::encode_storage(w, value);
  }
  template <platform::codec::ByteSink S>
  static void length(platform::codec::Writer<S>& w, size_t n) {
    w.template le<uint64_t>(n);
  }
  template <platform::codec::ByteSink S>
  static void variant_index(platform::codec::Writer<S>& w, size_t index) {
    w.template le<uint32_t>(static_cast<uint32_t>(index));
  }
  template <class... O>
  static constexpr bool kSkips = false;
};

struct StorageFieldReader {
  platform::codec::Reader& r;
  template <class F, class... O>
  void operator()(std::string_view, F& field, O...) const {
    read_storage_as<AdapterOf<O...>>(r, field);
  }
};

struct StorageFieldMinSize {
  size_t& total;
  template <class F, class... O>
  void operator()(std::string_view, F&, O...) const {
    total += storage_min_size_as<AdapterOf<O...>, F>();
  }
};

// Adds a decoded element or entry to a set or map so that every collection has one encoding:
// an ordered collection must receive its keys strictly increasing under its own comparison
// (the order the writer iterates in, not the order of the key bytes); a hash collection takes
// any order, but a key seen twice is a decode error either way.
template <class C, class K, class... V>
void insert_unique_key(C& out, K&& key, V&&... value) {
  if constexpr (requires { out.key_comp(); }) {
    if (!out.empty() && !out.key_comp()(detail::last_key(out), key))
      throw platform::codec::DecodeError::custom("keys not in strictly increasing order");
    out.emplace_hint(out.end(), std::forward<K>(key), std::forward<V>(value)...);
  } else {
    if (!out.emplace(std::forward<K>(key), std::forward<V>(value)...).second)
      throw platform::codec::DecodeError::custom("duplicate key");
  }
}

template <class T>
size_t compute_storage_min_size() {
  if constexpr (requires { T::kStorageMinSize; }) {
    return T::kStorageMinSize;
  } else if constexpr (requires(platform::codec::Reader & r, T & v) { decode_storage(r, v); }) {
    return 0;
  } else if constexpr (std::is_same_v<T, bool> || platform::codec::FixedInt<T>) {
    return sizeof(T);
  } else if constexpr (kIsStdArray<T>) {
    return std::tuple_size_v<T> * storage_min_size<typename T::value_type>();
  } else if constexpr (std::is_same_v<T, std::string> || kIsVector<T> || kIsSet<T> || kIsMap<T>) {
    return 8;
  } else if constexpr (kIsOptional<T>) {
    return 1;
  } else if constexpr (kIsTuple<T>) {
    return [&]<size_t... I>(std::index_sequence<I...>) {
      return (size_t{0} + ... + storage_min_size<std::tuple_element_t<I, T>>());
    }
    (std::make_index_sequence<std::tuple_size_v<T>>{});
  } else if constexpr (Enum<T>) {
    using V = VariantOf<T>;
    return 4 + [&]<size_t... I>(std::index_sequence<I...>) {
      size_t smallest = SIZE_MAX;
      auto one = [&]<class A>(std::type_identity<A>) {
        size_t s = 0;
        if constexpr (!kIsUnit<A>) s = storage_min_size<A>();
        smallest = std::min(smallest, s);
      };
      (one(std::type_identity<std::variant_alternative_t<I, V>>{}), ...);
      return smallest;
    }
    (std::make_index_sequence<std::variant_size_v<V>>{});
  } else if constexpr (Record<T>) {
    size_t total = 0;
    T probe{};
    T::fields(probe, StorageFieldMinSize{total});
    return total;
  } else {
    return 0;
  }
}

}  // namespace detail

template <class T>
size_t storage_min_size() {
  static const size_t size = detail::compute_storage_min_size<T>();
  return size;
}

template <class A, class T>
size_t storage_min_size_as() {
  if constexpr (kIsEach<A>) {
    if constexpr (kIsStdArray<T>) {
      return std::tuple_size_v<T> *
             storage_min_size_as<typename detail::IsEach<A>::element, typename T::value_type>();
    } else {
      return 8;
    }
  } else if constexpr (kIsEntries<A>) {
    return 8;
  } else if constexpr (requires { A::kStorageMinSize; }) {
    return A::kStorageMinSize;
  } else {
    return storage_min_size<T>();
  }
}

template <class A, platform::codec::ByteSink S, class T>
void write_storage_as(platform::codec::Writer<S>& w, const T& value) {
  detail::write_binary_as<detail::StorageEncoding, A>(w, value);
}

template <class A, class T>
void read_storage_as(platform::codec::Reader& r, T& out) {
  if constexpr (kIsEach<A>) {
    using E = typename detail::IsEach<A>::element;
    if constexpr (kIsStdArray<T>) {
      for (auto& e : out) read_storage_as<E>(r, e);
    } else {
      uint64_t n = r.le<uint64_t>();
      out.clear();
      if constexpr (kIsVector<T>)
        out.reserve(r.reservation(n, storage_min_size_as<E, typename T::value_type>()));
      for (uint64_t i = 0; i < n; ++i) {
        typename T::value_type e{};
        read_storage_as<E>(r, e);
        if constexpr (kIsVector<T>) {
          out.push_back(std::move(e));
        } else {
          detail::insert_unique_key(out, std::move(e));
        }
      }
    }
  } else if constexpr (kIsEntries<A>) {
    uint64_t n = r.le<uint64_t>();
    out.clear();
    for (uint64_t i = 0; i < n; ++i) {
      typename T::key_type k{};
      read_storage_as<typename detail::IsEntries<A>::key_adapter>(r, k);
      typename T::mapped_type v{};
      read_storage_as<typename detail::IsEntries<A>::value_adapter>(r, v);
      detail::insert_unique_key(out, std::move(k), std::move(v));
    }
  } else if constexpr (requires { A::decode_storage(r, out); }) {
    A::decode_storage(r, out);
  } else {
    read_storage(r, out);
  }
}

template <class A, class T>
platform::codec::Bytes to_bytes_as(const T& value) {
  platform::codec::CountingSink counter;
  platform::codec::Writer count(counter);
  write_storage_as<A>(count, value);
  platform::codec::Bytes out;
  out.reserve(static_cast<size_t>(counter.count()));
  platform::codec::VectorSink sink(out);
  platform::codec::Writer w(sink);
  write_storage_as<A>(w, value);
  return out;
}

template <class A, class T>
T from_bytes_as(platform::codec::ByteView bytes) {
  platform::codec::Reader r(bytes);
  T out{};
  read_storage_as<A>(r, out);
  return out;
}

template <platform::codec::ByteSink S, class T>
void write_storage(platform::codec::Writer<S>& w, const T& value) {
  detail::write_binary<detail::StorageEncoding>(w, value);
}

template <class T>
void read_storage(platform::codec::Reader& r, T& out) {
  using platform::codec::DecodeError;
  if constexpr (requires { decode_storage(r, out); }) {
    decode_storage(r, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    out = r.boolean();
  } else if constexpr (platform::codec::FixedInt<T>) {
    out = r.le<T>();
  } else if constexpr (kIsStdArray<T>) {
    if constexpr (std::is_same_v<typename T::value_type, uint8_t>) {
      out = r.array<std::tuple_size_v<T>>();
    } else {
      read_storage_as<Each<void>>(r, out);
    }
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::vector<uint8_t>>) {
    auto bytes = r.bytes(r.le<uint64_t>());
    if constexpr (std::is_same_v<T, std::string>) {
      if (auto bad = platform::codec::validate_utf8(bytes))
        throw DecodeError::invalid_utf8(bad->text());
    }
    out.assign(bytes.begin(), bytes.end());
  } else if constexpr (kIsVector<T> || kIsSet<T>) {
    read_storage_as<Each<void>>(r, out);
  } else if constexpr (kIsMap<T>) {
    read_storage_as<Entries<void, void>>(r, out);
  } else if constexpr (kIsOptional<T>) {
    uint8_t tag = r.u8();
    if (tag > 1) throw DecodeError::invalid_tag(tag);
    if (tag == 0) {
      out.reset();
    } else {
      read_storage(r, out.emplace());
    }
  } else if constexpr (kIsTuple<T>) {
    std::apply([&](auto&... e) { (read_storage(r, e), ...); }, out);
  } else if constexpr (Enum<T>) {
    using V = VariantOf<T>;
    constexpr size_t n = std::variant_size_v<V>;
    uint32_t index = r.le<uint32_t>();
    if (index >= n) throw DecodeError::invalid_variant(index, n);
    [&]<size_t... I>(std::index_sequence<I...>) {
      auto one = [&]<size_t J>(std::integral_constant<size_t, J>) {
        auto& alt = out.template emplace<J>();
        (void)alt;
        if constexpr (!kIsUnit<std::variant_alternative_t<J, V>>) read_storage(r, alt);
      };
      ((index == I ? one(std::integral_constant<size_t, I>{}) : void()), ...);
    }
    (std::make_index_sequence<n>{});
  } else if constexpr (Record<T>) {
    T::fields(out, detail::StorageFieldReader{r});
  } else {
    static_assert(kAlwaysFalse<T>, "no storage encoding for this type");
  }
}

}  // namespace platform::record
