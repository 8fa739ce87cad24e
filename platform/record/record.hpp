// How records describe themselves once for all three encodings.
//
// Every value of the data model has up to three encodings: the canonical one (hashing, signing,
// sizes: 32-bit lengths, 1-byte enum and option tags), the storage one (LMDB and peer messages:
// 64-bit lengths, 32-bit enum indexes, 1-byte option tags) and JSON. A record states its fields
// once; the encoders in canonical.hpp, storage.hpp and json.hpp walk that description. This
// header is light on purpose: record headers include only it (and the headers of their field
// types); .cpp files that encode include the encoder they need.
//
// A record (JSON: an object in declaration order; reading also takes an array of the field
// values in that order; messages call it "struct <kName>"):
//
//   struct Output {
//     Address address;
//     Content content;
//     static constexpr std::string_view kName = "Output";
//     template <class Self, class V>
//     static void fields(Self& self, V&& v) {
//       v("address", self.address);
//       v("content", self.content);
//     }
//   };
//
// Per-field options follow the field, in any order: an adapter (below), `record::doc("text")`
// (the field's description in schemas; a record's own is `static constexpr std::string_view
// kDoc`), `platform::record::skip_canonical` (left out of the canonical encoding, like a
// transaction's proof) and `platform::record::default_if_missing` (JSON reading takes a default
// value when the member or array element is absent). A `std::optional` member is absent, not an
// error, when an object lacks it.
//
// A record with one unnamed field (a newtype) sets `static constexpr bool kTransparent = true;`
// and declares its single field as usual: its JSON form is the field's form; in the binary
// encodings every record is just its fields anyway.
//
// An enumeration derives from `std::variant` and names its variants (index = position):
//
//   struct OutPoint : std::variant<OutPointRegular, OutPointCoinbase, OutPointDeposit> {
//     using variant::variant;
//     static constexpr std::string_view kName = "OutPoint";
//     static constexpr std::array<std::string_view, 3> kVariants = {"Regular", "Coinbase",
//     "Deposit"};
//   };
//
// A variant whose type is a record (has `fields`) is a struct variant: {"Regular": {...}} or
// {"Regular": [...]}, messages "struct variant OutPoint::Regular". A unit variant's type derives
// from `platform::record::Unit` (or is std::monostate): JSON "Name", also read from {"Name": null}.
// Any other type is a newtype variant: {"Name": <its JSON>}. Canonical: 1-byte index then the
// content; storage: 32-bit index then the content. Variant types need default constructors.
//
// An adapter changes how one field is written, in any subset of the encodings; what it leaves
// out falls back to the field type's own form. It is a struct with static members, passed as a
// field option: `v("roots", self.roots, UtreexoRoots{})`.
//
//   struct UtreexoRoots {
//     template <class W> static void encode_canonical(W& writer, const std::vector<NodeHash>&
//     roots);
//     // optional: encode_storage(W&, const F&), decode_storage(platform::codec::Reader&, F&),
//     //           encode_json(nlohmann::ordered_json&, const F&),
//     //           decode_json(platform::json::Reader&, F&), kStorageMinSize
//   };
//
// An element adapter applies an adapter to the elements of a container, whose own layout stays
// the framework's: `record::Each<A>` to every element of a list, set or fixed array
// (`v("hashes", self.hashes, record::Each<MainchainHash>{})`), `record::Entries<K, V>` to the
// keys (K) and values (V) of a map, `void` leaving one side in its type's own form. They nest
// (`Each<Each<A>>` for a list of lists). An element adapter is also a codec's adapter
// (`write_storage_as<A>` and its kin in the encoders).
//
// An adapter may declare its JSON members with <nlohmann/json_fwd.hpp> and define them in a
// .cpp, which keeps nlohmann out of the record's header.
//
// A custom layout: a type that writes itself declares, next to the type and found by
// argument-dependent lookup, any of these hooks (the rest again fall back to the description):
//
//   template <class S> void encode_canonical(platform::codec::Writer<S>& w, const M6id& v);
//   template <class S> void encode_storage(platform::codec::Writer<S>& w, const M6id& v);
//   void decode_storage(platform::codec::Reader& r, M6id& out);
//   void encode_json(nlohmann::ordered_json& out, const M6id& v);
//   void decode_json(platform::json::Reader& r, M6id& out);
//
// A type without a `fields` description must supply the hooks of every encoding it is used in;
// a missing one fails to compile. Decoders read into a default-constructed value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace platform::record {

// Field options.
struct SkipCanonical {};
inline constexpr SkipCanonical skip_canonical{};
struct DefaultIfMissing {};
inline constexpr DefaultIfMissing default_if_missing{};
// The description of a field in the documents' schemas: `v("size", self.size, doc("Bytes"))`.
struct Doc {
  std::string_view text;
};
constexpr Doc doc(std::string_view text) { return Doc{text}; }

// Element adapters (see above).
template <class A>
struct Each {};
template <class KeyAdapter, class ValueAdapter = void>
struct Entries {};

// Base of the types of unit variants.
struct Unit {
  friend bool operator==(const Unit&, const Unit&) = default;
  friend auto operator<=>(const Unit&, const Unit&) = default;
};

namespace detail {

struct AnyField {
  template <class... A>
  void operator()(A&&...) const {}
};

template <class... A>
std::variant<A...>* variant_base(std::variant<A...>*);

template <class T>
struct IsStdArray : std::false_type {};
template <class E, size_t N>
struct IsStdArray<std::array<E, N>> : std::true_type {};

// Whether T is an instance of one of `Templates` (class templates of type parameters).
template <class T, template <class...> class Template>
struct IsInstanceOf : std::false_type {};
template <template <class...> class Template, class... A>
struct IsInstanceOf<Template<A...>, Template> : std::true_type {};
template <class T, template <class...> class... Templates>
inline constexpr bool kIsInstanceOf = (IsInstanceOf<T, Templates>::value || ...);

template <class A>
struct IsEach : std::false_type {};
template <class A>
struct IsEach<Each<A>> : std::true_type {
  using element = A;
};
template <class A>
struct IsEntries : std::false_type {};
template <class K, class V>
struct IsEntries<Entries<K, V>> : std::true_type {
  using key_adapter = K;
  using value_adapter = V;
};

template <class T>
inline constexpr bool kIsOption = std::is_same_v<T, SkipCanonical> ||
                                  std::is_same_v<T, DefaultIfMissing> || std::is_same_v<T, Doc>;

template <class... O>
struct FirstAdapter {
  using type = void;
};
template <class O, class... Rest>
struct FirstAdapter<O, Rest...> {
  using type = std::conditional_t<kIsOption<O>, typename FirstAdapter<Rest...>::type, O>;
};

}  // namespace detail

// A type that describes its fields.
template <class T>
concept Record = requires(T& t) {
  T::fields(t, detail::AnyField{});
};

// A type that derives from std::variant and names its variants.
template <class T>
concept Enum = requires(T* p) {
  detail::variant_base(p);
  T::kVariants;
};

template <Enum T>
using VariantOf = std::remove_pointer_t<decltype(detail::variant_base(static_cast<T*>(nullptr)))>;

template <class T>
inline constexpr bool kIsUnit = std::is_base_of_v<Unit, T> || std::is_same_v<T, std::monostate>;

template <class T>
inline constexpr bool kIsTransparent = requires {
  requires T::kTransparent;
};

template <class T>
inline constexpr bool kIsStdArray = detail::IsStdArray<T>::value;
template <class T>
inline constexpr bool kIsVector = detail::kIsInstanceOf<T, std::vector>;
template <class T>
inline constexpr bool kIsOptional = detail::kIsInstanceOf<T, std::optional>;
template <class T>
inline constexpr bool kIsMap = detail::kIsInstanceOf<T, std::map, std::unordered_map>;
template <class T>
inline constexpr bool kIsSet = detail::kIsInstanceOf<T, std::set, std::unordered_set>;
template <class T>
inline constexpr bool kIsTuple = detail::kIsInstanceOf<T, std::tuple, std::pair>;

template <class A>
inline constexpr bool kIsEach = detail::IsEach<A>::value;
template <class A>
inline constexpr bool kIsEntries = detail::IsEntries<A>::value;

template <class Option, class... Options>
inline constexpr bool kHasOption = (std::is_same_v<Option, Options> || ...);

// The adapter among a field's options, or void.
template <class... Options>
using AdapterOf = typename detail::FirstAdapter<std::remove_cvref_t<Options>...>::type;

// The number of fields of a record.
template <Record T>
size_t field_count() {
  size_t n = 0;
  T probe{};
  T::fields(probe, [&](auto&&...) { ++n; });
  return n;
}

template <class T>
inline constexpr bool kAlwaysFalse = false;

}  // namespace platform::record
