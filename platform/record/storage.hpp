// The storage encoding: LMDB keys and values and peer messages. Little-endian fixed-width
// integers, booleans as one byte, fixed arrays and tuples raw, lists, sets, maps, byte strings
// and text with a 64-bit count, options with a 1-byte tag, enums with a 32-bit variant index,
// records as their fields in order. Reading takes one value from the front of the input and
// ignores what follows; it never reserves memory from an untrusted count beyond what the
// remaining input could hold. How records describe themselves: record.hpp.
#pragma once

#include "platform/codec/codec.hpp"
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

// A lower bound of the storage size of any value of T, to bound reservations. A type with its
// own hooks may declare `static constexpr size_t kStorageMinSize`; otherwise 0 is assumed.
template <class T>
size_t storage_min_size();

namespace detail {

template <platform::codec::ByteSink S>
struct StorageFieldWriter {
  platform::codec::Writer<S>& w;
  template <class F, class... O>
  void operator()(std::string_view, const F& field, O...) const {
    using A = AdapterOf<O...>;
    if constexpr (requires { A::encode_storage(w, field); })
      A::encode_storage(w, field);
    else
      write_storage(w, field);
  }
};

struct StorageFieldReader {
  platform::codec::Reader& r;
  template <class F, class... O>
  void operator()(std::string_view, F& field, O...) const {
    using A = AdapterOf<O...>;
    if constexpr (requires { A::decode_storage(r, field); })
      A::decode_storage(r, field);
    else
      read_storage(r, field);
  }
};

struct StorageFieldMinSize {
  size_t& total;
  template <class F, class... O>
  void operator()(std::string_view, F&, O...) const {
    using A = AdapterOf<O...>;
    if constexpr (requires { A::kStorageMinSize; })
      total += A::kStorageMinSize;
    else
      total += storage_min_size<F>();
  }
};

template <class T>
size_t compute_storage_min_size() {
  if constexpr (requires { T::kStorageMinSize; }) {
    return T::kStorageMinSize;
  } else if constexpr (requires(platform::codec::Reader& r, T& v) { decode_storage(r, v); }) {
    return 0;
  } else if constexpr (std::is_same_v<T, bool> || platform::codec::FixedInt<T>) {
    return sizeof(T);
  } else if constexpr (kIsStdArray<T>) {
    return std::tuple_size_v<T> * storage_min_size<typename T::value_type>();
  } else if constexpr (std::is_same_v<T, std::string> || kIsVector<T> || kIsSet<T> ||
                       kIsMap<T>) {
    return 8;
  } else if constexpr (kIsOptional<T>) {
    return 1;
  } else if constexpr (kIsTuple<T>) {
    return [&]<size_t... I>(std::index_sequence<I...>) {
      return (size_t{0} + ... + storage_min_size<std::tuple_element_t<I, T>>());
    }(std::make_index_sequence<std::tuple_size_v<T>>{});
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
    }(std::make_index_sequence<std::variant_size_v<V>>{});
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

template <platform::codec::ByteSink S, class T>
void write_storage(platform::codec::Writer<S>& w, const T& value) {
  if constexpr (requires { encode_storage(w, value); }) {
    encode_storage(w, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(value);
  } else if constexpr (platform::codec::FixedInt<T>) {
    w.le(value);
  } else if constexpr (kIsStdArray<T>) {
    if constexpr (std::is_same_v<typename T::value_type, uint8_t>) {
      w.bytes(value);
    } else {
      for (const auto& e : value) write_storage(w, e);
    }
  } else if constexpr (std::is_same_v<T, std::string> ||
                       std::is_same_v<T, std::vector<uint8_t>>) {
    w.template le<uint64_t>(value.size());
    w.bytes(platform::codec::ByteView(reinterpret_cast<const uint8_t*>(value.data()), value.size()));
  } else if constexpr (kIsVector<T> || kIsSet<T>) {
    w.template le<uint64_t>(value.size());
    for (const auto& e : value) write_storage(w, e);
  } else if constexpr (kIsMap<T>) {
    w.template le<uint64_t>(value.size());
    for (const auto& [k, v] : value) {
      write_storage(w, k);
      write_storage(w, v);
    }
  } else if constexpr (kIsOptional<T>) {
    w.u8(value ? 1 : 0);
    if (value) write_storage(w, *value);
  } else if constexpr (kIsTuple<T>) {
    std::apply([&](const auto&... e) { (write_storage(w, e), ...); }, value);
  } else if constexpr (Enum<T>) {
    const VariantOf<T>& v = value;
    w.template le<uint32_t>(static_cast<uint32_t>(v.index()));
    std::visit(
        [&](const auto& alt) {
          if constexpr (!kIsUnit<std::remove_cvref_t<decltype(alt)>>) write_storage(w, alt);
        },
        v);
  } else if constexpr (Record<T>) {
    T::fields(value, detail::StorageFieldWriter<S>{w});
  } else {
    static_assert(kAlwaysFalse<T>, "no storage encoding for this type");
  }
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
      for (auto& e : out) read_storage(r, e);
    }
  } else if constexpr (std::is_same_v<T, std::string> ||
                       std::is_same_v<T, std::vector<uint8_t>>) {
    auto bytes = r.bytes(r.le<uint64_t>());
    if constexpr (std::is_same_v<T, std::string>) {
      if (auto bad = platform::codec::validate_utf8(bytes)) throw DecodeError::invalid_utf8(bad->text());
    }
    out.assign(bytes.begin(), bytes.end());
  } else if constexpr (kIsVector<T>) {
    uint64_t n = r.le<uint64_t>();
    out.clear();
    out.reserve(r.reservation(n, storage_min_size<typename T::value_type>()));
    for (uint64_t i = 0; i < n; ++i) out.push_back(read_storage<typename T::value_type>(r));
  } else if constexpr (kIsSet<T>) {
    uint64_t n = r.le<uint64_t>();
    out.clear();
    for (uint64_t i = 0; i < n; ++i) out.insert(read_storage<typename T::key_type>(r));
  } else if constexpr (kIsMap<T>) {
    uint64_t n = r.le<uint64_t>();
    out.clear();
    for (uint64_t i = 0; i < n; ++i) {
      auto k = read_storage<typename T::key_type>(r);
      out.insert_or_assign(std::move(k), read_storage<typename T::mapped_type>(r));
    }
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
    }(std::make_index_sequence<n>{});
  } else if constexpr (Record<T>) {
    T::fields(out, detail::StorageFieldReader{r});
  } else {
    static_assert(kAlwaysFalse<T>, "no storage encoding for this type");
  }
}

}  // namespace platform::record
