// The JSON form: written into nlohmann::ordered_json (members in declaration order; callers dump
// it compactly or with dump(2)), read through the platform::json pull reader with the usual
// messages ("missing field `x`", "invalid length 1, expected struct Output with 2 elements",
// ...), each followed by " at line L column C".
//
// Records are objects (reading also takes an array of the field values in declaration order;
// unknown members are skipped); enums are "Name" for unit variants and {"Name": content}
// otherwise; options are null or the value; lists, sets, fixed arrays and tuples are arrays;
// maps are objects keyed by the key's text. This header is heavy (nlohmann): include it from
// .cpp files only. How records describe themselves: record.hpp.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/codec/codec.hpp"
#include "platform/json/json.hpp"
#include "platform/record/record.hpp"

namespace platform::record {

using Json = nlohmann::ordered_json;

// Writes the JSON form of `value` into `out`. Throws platform::codec::EncodeError for a map key
// without a text form ("key must be a string") and for a 128-bit integer beyond 64 bits.
template <class T>
void write_json(Json& out, const T& value);

template <class T>
Json to_json(const T& value) {
  Json out;
  write_json(out, value);
  return out;
}

// Reads one value at the reader's position into `out` (a default-constructed value).
// Throws platform::json::Error.
template <class T>
void read_json(platform::json::Reader& r, T& out);

// The same two as adapter A writes and reads a value: element adapters apply their adapters to
// the elements; an adapter without the member (or void) leaves the type's own form.
template <class A, class T>
void write_json_as(Json& out, const T& value);
template <class A, class T>
void read_json_as(platform::json::Reader& r, T& out);

// Reads a whole document holding one value.
template <class T>
T from_json(std::string_view text) {
  platform::json::Reader r(text);
  // T must be default-constructible. If reading throws, the partly filled value is lost with this
  // call and the caller receives nothing.
  T out{};
  read_json(r, out);
  r.finish();
  return out;
}

namespace detail {

using platform::json::Token;

// The caller names the option types and F is deduced. Only the types matter: they select the
// adapter, and the option values themselves are never passed on.
template <class... O, class F>
void write_json_field(Json& out, const F& field) {
  write_json_as<AdapterOf<O...>>(out, field);
}

template <class... O, class F>
void read_json_field(platform::json::Reader& r, F& field) {
  read_json_as<AdapterOf<O...>>(r, field);
}

struct JsonMembersWriter {
  Json& out;
  template <class F, class... O>
  void operator()(std::string_view name, const F& field, O...) const {
    // Indexing adds the member when it is absent, and ordered_json keeps insertion order, so the
    // object lists its fields in the order `fields` visits them.
    write_json_field<O...>(out[std::string(name)], field);
  }
};

// Writes the field straight into the record's own place, with no member name around it. A
// transparent record must therefore describe a single field, since a second would be written over
// the first.
struct JsonTransparentWriter {
  Json& out;
  template <class F, class... O>
  void operator()(std::string_view, const F& field, O...) const {
    write_json_field<O...>(out, field);
  }
};

struct JsonTransparentReader {
  platform::json::Reader& r;
  template <class F, class... O>
  void operator()(std::string_view, F& field, O...) const {
    read_json_field<O...>(r, field);
  }
};

// Collects the field names in visiting order. A name's position here is the index that `seen`,
// JsonFieldAt and JsonFieldsMissing use, so `fields` must visit in the same order on each walk.
struct JsonFieldNames {
  std::vector<std::string_view>& names;
  template <class F, class... O>
  void operator()(std::string_view name, F&, O...) const {
    names.push_back(name);
  }
};

// Fields have different types and cannot be indexed at run time, so this visits them all and reads
// just the one whose position equals `index`. The counter is not reset, so read_record makes a new
// object for each member it reads.
struct JsonFieldAt {
  platform::json::Reader& r;
  size_t index;
  size_t i = 0;
  template <class F, class... O>
  void operator()(std::string_view, F& field, O...) {
    if (i++ == index) read_json_field<O...>(r, field);
  }
};

// Settles the fields that no member of the object named: an optional becomes empty whatever its
// options, a DefaultIfMissing field takes its default value, and any other field is an error.
struct JsonFieldsMissing {
  platform::json::Reader& r;
  const std::vector<bool>& seen;
  size_t i = 0;
  template <class F, class... O>
  void operator()(std::string_view name, F& field, O...) {
    // The counter advances even when the field was seen, which keeps it in step with `seen`.
    if (seen[i++]) return;
    if constexpr (kIsOptional<F>) {
      field.reset();
    } else if constexpr (kHasOption<DefaultIfMissing, O...>) {
      field = F{};
    } else {
      throw r.missing_field(name);
    }
  }
};

// Fills the fields from array elements by position. An optional gets no leeway here, unlike in an
// object: when the array ends early, only DefaultIfMissing lets a field go without an element.
struct JsonFieldsInSequence {
  platform::json::Reader& r;
  std::string_view expecting;
  size_t count;
  size_t i = 0;
  template <class F, class... O>
  void operator()(std::string_view, F& field, O...) {
    // The end token is left unread, so the fields after this one meet it too, and each of them
    // needs DefaultIfMissing as well. `i` is then the number of fields already passed, reported as
    // the length.
    if (r.peek() == Token::EndArray) {
      if constexpr (kHasOption<DefaultIfMissing, O...>) {
        field = F{};
        ++i;
        return;
      } else {
        throw r.invalid_length(i, std::string(expecting) + " with " + std::to_string(count) +
                                      (count == 1 ? " element" : " elements"));
      }
    }
    read_json_field<O...>(r, field);
    ++i;
  }
};

// Reads a record from an object or an array; `expecting` names it in messages
// ("struct Output", "struct variant OutPoint::Regular").
template <class T>
void read_record(platform::json::Reader& r, T& out, std::string_view expecting) {
  Token t = r.peek();
  if (t == Token::BeginArray) {
    r.next();
    JsonFieldsInSequence seq{r, expecting, field_count<T>()};
    T::fields(out, seq);
    // All fields are filled by now, so a further element means the array is longer than the
    // record.
    if (r.peek() != Token::EndArray) throw r.peek_error(platform::json::Error::Kind::TrailingCharacters);
    r.next();
  } else if (t == Token::BeginObject) {
    r.next();
    std::vector<std::string_view> names;
    T::fields(out, JsonFieldNames{names});
    std::vector<bool> seen(names.size());
    while (r.peek() == Token::Name) {
      r.next();
      size_t index = 0;
      while (index < names.size() && names[index] != r.string()) ++index;
      if (index == names.size()) {
        // The value must be consumed along with its name, or the loop would meet it where it
        // expects the next name.
        r.skip_value();
        continue;
      }
      // Only known members are refused when repeated; unknown ones were skipped above and may
      // occur more than once.
      if (seen[index]) throw r.duplicate_field(names[index]);
      seen[index] = true;
      JsonFieldAt at{r, index};
      T::fields(out, at);
    }
    JsonFieldsMissing missing{r, seen};
    T::fields(out, missing);
    r.next();
  } else {
    r.fail_invalid_type(expecting);
  }
}

// Calls f(std::integral_constant<size_t, I>) for I == index.
template <class V, class F>
void with_alternative(size_t index, F&& f) {
  // The fold compares `index` with each I, so f must compile for every alternative although it
  // runs for one at most. An index outside the variant runs nothing.
  [&]<size_t... I>(std::index_sequence<I...>) {
    ((index == I ? f(std::integral_constant<size_t, I>{}) : void()), ...);
  }
  (std::make_index_sequence<std::variant_size_v<V>>{});
}

// Picks the variants that read_enum hands to read_record itself, so that messages can name both
// the enum and the variant.
template <class A>
inline constexpr bool kIsStructVariant = Record<A> && !kIsTransparent<A>;

template <Enum T>
void read_enum(platform::json::Reader& r, T& out) {
  using V = VariantOf<T>;
  // Returns a position in kVariants, which is then used as the variant's index, so the names must
  // be listed in the order of the alternatives. An unknown name throws, listing the accepted ones.
  auto find = [&](const std::string& name) -> size_t {
    for (size_t i = 0; i < T::kVariants.size(); ++i)
      if (T::kVariants[i] == name) return i;
    throw r.unknown_variant(
        name, std::vector<std::string_view>(T::kVariants.begin(), T::kVariants.end()));
  };
  Token t = r.peek();
  // A Name token occurs when the enum is a map key, because read_json_as reads a key while the
  // reader still stands at the member name.
  if (t == Token::String || t == Token::Name) {
    r.next();
    with_alternative<V>(find(r.string()), [&](auto ic) {
      using A = std::variant_alternative_t<decltype(ic)::value, V>;
      if constexpr (kIsUnit<A>) {
        out.template emplace<decltype(ic)::value>();
      } else {
        // A bare name carries no content, so it cannot stand for a variant that holds some.
        throw r.error(platform::json::Error::Kind::InvalidType,
                      {"unit variant", kIsStructVariant<A> ? "struct variant" : "newtype variant"});
      }
    });
  } else if (t == Token::BeginObject) {
    r.next();
    // An empty object names no variant and stops here.
    if (r.peek() != Token::Name) throw r.peek_error(platform::json::Error::Kind::ExpectedValue);
    r.next();
    with_alternative<V>(find(r.string()), [&](auto ic) {
      constexpr size_t I = decltype(ic)::value;
      using A = std::variant_alternative_t<I, V>;
      // The alternative is default-constructed in place and then filled, so if reading its content
      // throws, `out` already holds the new, partly read variant.
      auto& alt = out.template emplace<I>();
      if constexpr (kIsUnit<A>) {
        (void)alt;
        r.read_null("unit");
      } else if constexpr (kIsStructVariant<A>) {
        read_record(
            r, alt,
            "struct variant " + std::string(T::kName) + "::" + std::string(T::kVariants[I]));
      } else {
        read_json(r, alt);
      }
    });
    // Exactly one member is allowed, so a second variant name in the same object is an error.
    if (r.peek() != Token::EndObject) throw r.error_before_separator(platform::json::Error::Kind::ExpectedValue);
    r.next();
  } else {
    throw r.peek_error(platform::json::Error::Kind::ExpectedValue);
  }
}

// Object keys must be text. Without an adapter, strings are used as they are and integers become
// decimal digits, so 5 gives "5". Any other key is written as a JSON value first and accepted only
// if that is a string: a unit variant passes, a bool throws.
template <class KA, class K>
std::string json_key_text(const K& key) {
  // Tested ahead of the shortcuts below, so that an adapter also takes effect on string and
  // integer keys.
  constexpr bool adapted = requires(Json & text) { KA::encode_json(text, key); };
  if constexpr (!adapted && std::is_same_v<K, std::string>) {
    return key;
  } else if constexpr (!adapted && std::is_integral_v<K> && !std::is_same_v<K, bool>) {
    return std::to_string(key);
  } else {
    Json text;
    write_json_as<KA>(text, key);
    if (!text.is_string()) throw platform::codec::EncodeError::key_not_string();
    return text.template get<std::string>();
  }
}

template <class T>
void read_wide_integer(platform::json::Reader& r, T& out) {
  constexpr bool is_signed = std::is_same_v<T, platform::codec::i128>;
  std::string text = r.read_integer_text(is_signed ? "i128" : "u128");
  bool negative = text[0] == '-';
  platform::codec::u128 magnitude = 0;
  // The largest magnitude allowed: 2^127 for a negative i128, 2^127 - 1 for a positive one, and
  // 2^128 - 1 for u128.
  const platform::codec::u128 limit = is_signed
                                          ? (platform::codec::u128{1} << 127) - (negative ? 0 : 1)
                                          : ~platform::codec::u128{0};
  for (char c : std::string_view(text).substr(negative ? 1 : 0)) {
    auto d = static_cast<unsigned>(c - '0');
    // Checks before multiplying, because u128 would wrap silently. With a limit of 127 and
    // magnitude 12, digit 7 gives (127 - 7) / 10 = 12 and passes, while digit 8 gives 119 / 10 =
    // 11 and is refused.
    if (magnitude > (limit - d) / 10) throw r.error(platform::json::Error::Kind::NumberOutOfRange);
    magnitude = magnitude * 10 + d;
  }
  // A minus sign on an unsigned value is refused unless the number is zero.
  if (negative && !is_signed && magnitude != 0) throw r.error(platform::json::Error::Kind::NumberOutOfRange);
  // Negates while still unsigned, since the magnitude 2^127 of the lowest i128 has no positive
  // i128 counterpart.
  out = negative ? static_cast<T>(0 - magnitude) : static_cast<T>(magnitude);
}

}  // namespace detail

template <class A, class T>
void write_json_as(Json& out, const T& value) {
  if constexpr (kIsEach<A>) {
    // Set before the loop so that an empty container is written as [] and not null.
    out = Json::array();
    for (const auto& e : value)
      write_json_as<typename detail::IsEach<A>::element>(out.emplace_back(), e);
  } else if constexpr (kIsEntries<A>) {
    using K = typename detail::IsEntries<A>::key_adapter;
    out = Json::object();
    // Keys that give the same text land in one member, so a key adapter must keep distinct keys
    // distinct.
    for (const auto& [k, v] : value)
      write_json_as<typename detail::IsEntries<A>::value_adapter>(out[detail::json_key_text<K>(k)],
                                                                  v);
  } else if constexpr (requires { A::encode_json(out, value); }) {
    A::encode_json(out, value);
  } else {
    write_json(out, value);
  }
}

template <class A, class T>
void read_json_as(platform::json::Reader& r, T& out) {
  using detail::Token;
  // A fixed array cannot grow, so it is handled apart from the other containers and needs exactly
  // n elements. For n = 2, [1] fails with length 1 and [1,2,3] fails at the check after the loop.
  if constexpr (kIsEach<A> && kIsStdArray<T>) {
    constexpr size_t n = std::tuple_size_v<T>;
    const std::string expecting = "an array of length " + std::to_string(n);
    if (r.peek() != Token::BeginArray) r.fail_invalid_type(expecting);
    r.next();
    for (size_t i = 0; i < n; ++i) {
      if (r.peek() == Token::EndArray) throw r.invalid_length(i, expecting);
      read_json_as<typename detail::IsEach<A>::element>(r, out[i]);
    }
    if (r.peek() != Token::EndArray) throw r.peek_error(platform::json::Error::Kind::TrailingCharacters);
    r.next();
  } else if constexpr (kIsEach<A>) {
    if (r.peek() != Token::BeginArray) r.fail_invalid_type("a sequence");
    r.next();
    // Reading replaces what the container held instead of adding to it.
    out.clear();
    while (r.peek() != Token::EndArray) {
      typename T::value_type e{};
      read_json_as<typename detail::IsEach<A>::element>(r, e);
      if constexpr (kIsVector<T>) {
        out.push_back(std::move(e));
      } else {
        // A repeated set element is dropped without an error, so [2,2] reads as a set of one.
        out.insert(std::move(e));
      }
    }
    r.next();
  } else if constexpr (kIsEntries<A>) {
    if (r.peek() != Token::BeginObject) r.fail_invalid_type("a map");
    r.next();
    out.clear();
    while (r.peek() == Token::Name) {
      typename T::key_type k{};
      // The key goes through the same functions as a value, with the reader standing at the Name
      // token, so whatever reads a key type has to accept that token.
      read_json_as<typename detail::IsEntries<A>::key_adapter>(r, k);
      typename T::mapped_type v{};
      read_json_as<typename detail::IsEntries<A>::value_adapter>(r, v);
      // When a key is repeated the last value wins, whereas a repeated record field is an error.
      out.insert_or_assign(std::move(k), std::move(v));
    }
    r.next();
  } else if constexpr (requires { A::decode_json(r, out); }) {
    A::decode_json(r, out);
  } else {
    read_json(r, out);
  }
}

template <class T>
void write_json(Json& out, const T& value) {
  // The type's own hook comes before the built-in forms. Such a hook must not call write_json on
  // the same value, which would lead straight back to it.
  if constexpr (requires { encode_json(out, value); }) {
    encode_json(out, value);
  } else if constexpr (std::is_same_v<T, platform::codec::u128>) {
    // Writing stops at 64 bits, although read_wide_integer accepts the full 128-bit range.
    if (value > UINT64_MAX)
      throw platform::codec::EncodeError::integer_beyond_json();
    out = static_cast<uint64_t>(value);
  } else if constexpr (std::is_same_v<T, platform::codec::i128>) {
    if (value > INT64_MAX || value < INT64_MIN)
      throw platform::codec::EncodeError::integer_beyond_json();
    out = static_cast<int64_t>(value);
  } else if constexpr (std::is_same_v<T, bool> || std::is_integral_v<T> ||
                       std::is_same_v<T, std::string>) {
    out = value;
  } else if constexpr (kIsStdArray<T> || kIsVector<T> || kIsSet<T>) {
    write_json_as<Each<void>>(out, value);
  } else if constexpr (kIsMap<T>) {
    write_json_as<Entries<void, void>>(out, value);
  } else if constexpr (kIsOptional<T>) {
    if (value) {
      write_json(out, *value);
    } else {
      // A null reads back as an empty option, so a held value whose own form is null cannot be
      // told apart from none.
      out = nullptr;
    }
  } else if constexpr (kIsTuple<T>) {
    out = Json::array();
    std::apply([&](const auto&... e) { (write_json(out.emplace_back(), e), ...); }, value);
  } else if constexpr (Enum<T>) {
    const VariantOf<T>& v = value;
    std::string name(T::kVariants[v.index()]);
    std::visit(
        [&](const auto& alt) {
          if constexpr (kIsUnit<std::remove_cvref_t<decltype(alt)>>) {
            out = name;
          } else {
            out = Json::object();
            write_json(out[name], alt);
          }
        },
        v);
  } else if constexpr (Record<T>) {
    if constexpr (kIsTransparent<T>) {
      T::fields(value, detail::JsonTransparentWriter{out});
    } else {
      out = Json::object();
      T::fields(value, detail::JsonMembersWriter{out});
    }
  } else {
    static_assert(kAlwaysFalse<T>, "no JSON form for this type");
  }
}

template <class T>
void read_json(platform::json::Reader& r, T& out) {
  using detail::Token;
  // Tested first, as in write_json, so a type with both hooks has its own form in both directions.
  if constexpr (requires { decode_json(r, out); }) {
    decode_json(r, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    // bool counts as an integral type in C++, so it has to be caught before the integer branch.
    out = r.read_bool();
  } else if constexpr (std::is_same_v<T, platform::codec::u128> ||
                       std::is_same_v<T, platform::codec::i128>) {
    detail::read_wide_integer(r, out);
  } else if constexpr (std::is_integral_v<T>) {
    out = r.read_integer<T>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    out = r.read_string();
  } else if constexpr (kIsStdArray<T> || kIsVector<T> || kIsSet<T>) {
    read_json_as<Each<void>>(r, out);
  } else if constexpr (kIsMap<T>) {
    read_json_as<Entries<void, void>>(r, out);
  } else if constexpr (kIsOptional<T>) {
    if (r.peek() == Token::Null) {
      r.next();
      out.reset();
    } else {
      // Any earlier value is replaced by a default-constructed one, which is then filled in place.
      read_json(r, out.emplace());
    }
  } else if constexpr (kIsTuple<T>) {
    constexpr size_t n = std::tuple_size_v<T>;
    const std::string expecting = "a tuple of size " + std::to_string(n);
    if (r.peek() != Token::BeginArray) r.fail_invalid_type(expecting);
    r.next();
    // Counts the elements read so far and serves as the length in the message: a pair read from
    // [1] fails with length 1.
    size_t i = 0;
    std::apply(
        [&](auto&... e) {
          auto one = [&](auto& element) {
            if (r.peek() == Token::EndArray) throw r.invalid_length(i, expecting);
            read_json(r, element);
            ++i;
          };
          (one(e), ...);
        },
        out);
    if (r.peek() != Token::EndArray) throw r.peek_error(platform::json::Error::Kind::TrailingCharacters);
    r.next();
  } else if constexpr (Enum<T>) {
    detail::read_enum(r, out);
  } else if constexpr (Record<T>) {
    if constexpr (kIsTransparent<T>) {
      T::fields(out, detail::JsonTransparentReader{r});
    } else {
      // Needs T::kName, which a record made for one variant may lack. read_enum reaches those
      // through read_record with its own wording, so they can still be read there.
      detail::read_record(r, out, "struct " + std::string(T::kName));
    }
  } else {
    static_assert(kAlwaysFalse<T>, "no JSON form for this type");
  }
}

}  // namespace platform::record
