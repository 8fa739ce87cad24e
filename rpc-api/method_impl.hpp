// The definitions behind method.hpp and the document builder. Heavy (nlohmann): included only
// by the .cpp file of each group, which instantiates them for its methods through
// `Instantiate`.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/json/json.hpp"
#include "platform/record/json.hpp"
#include "rpc-api/method.hpp"
#include "rpc-api/open_api.hpp"
#include "rpc-api/schema.hpp"

namespace halvern_app_rpc_api {

namespace detail {

using platform::json::Token;

// "blockHash" for "block_hash"; the name itself when it has one word.
std::string camel_case(std::string_view snake);
// The index just past the JSON value that starts at `at` (strings, nesting and scalars taken
// whole); a malformed value ends where its reader will fail.
size_t value_end(std::string_view text, size_t at);
size_t skip_whitespace(std::string_view text, size_t at);
[[noreturn]] void fail_separator(std::string_view text, size_t at);

// Records each field's name and whether it is optional, in the order of P::fields(). A position in
// these lists is therefore the index that FieldAt takes.
struct FieldNames {
  std::vector<std::string_view>& names;
  std::vector<bool>& optional;
  template <class F, class... O>
  void operator()(std::string_view name, F&, O...) const {
    names.push_back(name);
    optional.push_back(platform::record::kIsOptional<F>);
  }
};

// Calls the reader of the field at `index`.
template <class Read>
struct FieldAt {
  size_t index;
  Read read;
  // Counts the fields visited so far, so one object of this type serves a single fields() pass;
  // mutable because operator() is const.
  mutable size_t at = 0;
  template <class F, class... O>
  void operator()(std::string_view, F& field, O...) const {
    if (at++ == index) read.template operator()<platform::record::AdapterOf<O...>>(field);
  }
};

struct PositionalWriter {
  nlohmann::ordered_json& out;
  template <class F, class... O>
  void operator()(std::string_view, const F& field, O...) const {
    // The new element starts as null, and an absent optional with an adapter leaves it so, which
    // keeps the later parameters in their places.
    nlohmann::ordered_json& element = out.emplace_back();
    using A = platform::record::AdapterOf<O...>;
    // An adapter applies to the value inside the optional, so the optional is opened here first.
    if constexpr (platform::record::kIsOptional<F> && !std::is_void_v<A>) {
      if (field) platform::record::write_json_as<A>(element, *field);
    } else {
      platform::record::write_json_as<A>(element, field);
    }
  }
};

struct FieldSchemas {
  std::vector<std::pair<std::string_view, halvern_types::schema::Schema>>& out;
  template <class F, class... O>
  void operator()(std::string_view name, F&, O...) const {
    out.emplace_back(name, schema::in_place<F, platform::record::AdapterOf<O...>>());
  }
};

template <class M>
struct ResultAdapter {
  using type = void;
};
template <class M>
  requires requires { typename M::ResultAdapter; }
struct ResultAdapter<M> {
  using type = typename M::ResultAdapter;
};
template <class M>
using ResultAdapterOf = typename ResultAdapter<M>::type;

// Takes the first source that M offers: a result_schema() function, then a ResultSchema type, then
// the result type with its adapter.
template <class M>
halvern_types::schema::Schema result_schema() {
  if constexpr (requires { M::result_schema(); }) {
    return M::result_schema();
  } else if constexpr (requires { typename M::ResultSchema; }) {
    return schema::in_place<typename M::ResultSchema>();
  } else {
    return schema::in_place<ResultOf<M>, ResultAdapterOf<M>>();
  }
}

}  // namespace detail

// Collects the field names first, then walks the object and sends each member to its field by
// index. Members may come in any order, and a name matches in its declared or its camel-case form.
template <class M>
ParamsOf<M> read_params_object(std::string_view text) {
  using P = ParamsOf<M>;
  P out{};
  std::vector<std::string_view> names;
  std::vector<bool> optional;
  P::fields(out, detail::FieldNames{names, optional});
  std::vector<std::string> camel;
  for (std::string_view name : names) camel.push_back(detail::camel_case(name));
  try {
    platform::json::Reader r(text);
    if (r.peek() != detail::Token::BeginObject) r.fail_invalid_type("struct ParamsObject");
    r.next();
    std::vector<bool> filled(names.size());
    while (r.peek() == detail::Token::Name) {
      r.next();
      size_t index = 0;
      while (index < names.size() && names[index] != r.string() && camel[index] != r.string())
        ++index;
      if (index == names.size()) {
        // An unknown name is no error, but its whole value has to be consumed so that the loop
        // meets the next name.
        r.skip_value();
        continue;
      }
      // Both spellings lead to the same index, so `block_hash` followed by `blockHash` counts as a
      // duplicate.
      if (filled[index]) throw r.duplicate_field(names[index]);
      filled[index] = true;
      auto read = [&r]<class A>(auto& field) { platform::record::read_json_as<A>(r, field); };
      P::fields(out, detail::FieldAt<decltype(read)>{index, read});
    }
    r.next();
    // Absent optional fields keep the empty value they got from P{}.
    for (size_t i = 0; i < names.size(); ++i)
      if (!filled[i] && !optional[i]) throw r.missing_field(names[i]);
    r.finish();
  } catch (const platform::json::Error& e) {
    throw ParamsError(e.text());
  }
  return out;
}

// Cuts the text into elements and reads one per field. For `[7, null]`, `at` moves from 1 to 4
// after the 7, and the `]` found at 8 after the null clears `open`.
template <class M>
ParamsOf<M> read_params_positional(std::optional<std::string_view> raw) {
  using P = ParamsOf<M>;
  P out{};
  if (platform::record::field_count<P>() == 0) return out;
  const std::string_view text = raw.value_or("");
  size_t at = detail::skip_whitespace(text, 0);
  bool open = false;  // elements remain
  if (at < text.size()) {
    if (text[at] != '[') detail::fail_separator(text, at);
    at = detail::skip_whitespace(text, at + 1);
    open = at < text.size() && text[at] != ']';
  }
  auto read = [&]<class A>(auto& field) {
    using F = std::remove_cvref_t<decltype(field)>;
    // With the elements used up, an optional field stays empty and a required one fails; this is
    // why optional parameters come last.
    if (!open) {
      if constexpr (!platform::record::kIsOptional<F>) throw ParamsError("No more params");
      return;
    }
    const size_t end = detail::value_end(text, at);
    try {
      // The reader sees this element alone, so any position in its errors counts from the start of
      // the element, not of the params.
      platform::json::Reader r(text.substr(at, end - at));
      if constexpr (platform::record::kIsOptional<F> && !std::is_void_v<A>) {
        if (r.peek() == detail::Token::Null) {
          r.next();
        } else {
          platform::record::read_json_as<A>(r, field.emplace());
        }
      } else {
        platform::record::read_json_as<A>(r, field);
      }
      r.finish();
    } catch (const platform::json::Error& e) {
      throw ParamsError(e.text());
    }
    at = detail::skip_whitespace(text, end);
    if (at < text.size() && text[at] == ',') {
      at = detail::skip_whitespace(text, at + 1);
    } else if (at < text.size() && text[at] == ']') {
      open = false;
    } else {
      detail::fail_separator(text, at);
    }
  };
  // Makes one fields() pass per index. FieldAt copies `read`, but the lambda holds `at` and `open`
  // by reference, so the scan goes on from field to field.
  for (size_t i = 0; i < platform::record::field_count<P>(); ++i)
    P::fields(out, detail::FieldAt<decltype(read)>{i, read});
  return out;
}

template <class M>
ParamsOf<M> read_params(std::optional<std::string_view> raw) {
  // Methods without parameters ignore params, whatever they hold.
  if (platform::record::field_count<ParamsOf<M>>() == 0) return {};
  // Only the first character decides: a blank before `{` leads to the positional reader, which
  // refuses the text because it wants `[`.
  if (raw && !raw->empty() && raw->front() == '{') return read_params_object<M>(*raw);
  return read_params_positional<M>(raw);
}

template <class M>
std::string write_params(const ParamsOf<M>& params) {
  // Starts as an array, so a method without parameters gives `[]` and not null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  ParamsOf<M>::fields(params, detail::PositionalWriter{out});
  return out.dump();
}

template <class M>
  requires(!std::is_void_v<ResultOf<M>>)
std::string write_result(const ResultOf<M>& result, bool indented) {
  using R = ResultOf<M>;
  using A = detail::ResultAdapterOf<M>;
  nlohmann::ordered_json out;
  if constexpr (std::is_same_v<R, JsonValue>) {
    // Parsed and written again so that the requested layout applies to raw JSON too; ordered_json
    // keeps the members in their order.
    out = nlohmann::ordered_json::parse(result.text);
  } else if constexpr (platform::record::kIsOptional<R> && !std::is_void_v<A>) {
    if (result) platform::record::write_json_as<A>(out, *result);
  } else {
    platform::record::write_json_as<A>(out, result);
  }
  return indented ? out.dump(2) : out.dump();
}

template <class M>
  requires(!std::is_void_v<ResultOf<M>>)
ResultOf<M> read_result(std::string_view text) {
  using R = ResultOf<M>;
  using A = detail::ResultAdapterOf<M>;
  platform::json::Reader r(text);
  R out{};
  if constexpr (std::is_same_v<R, JsonValue>) {
    r.skip_value();
    // Whitespace goes, member order stays: `{ "b": 1, "a": 2 }` is kept as `{"b":1,"a":2}`.
    out.text = nlohmann::ordered_json::parse(text).dump();
  } else if constexpr (platform::record::kIsOptional<R> && !std::is_void_v<A>) {
    if (r.peek() == detail::Token::Null) {
      r.next();
    } else {
      platform::record::read_json_as<A>(r, out.emplace());
    }
  } else {
    platform::record::read_json_as<A>(r, out);
  }
  r.finish();
  return out;
}

// The document operation of method M.
template <class M>
open_api::Operation operation() {
  open_api::Operation op{std::string(M::kDescription), std::string(M::kOperation), {}, {}};
  std::vector<std::pair<std::string_view, halvern_types::schema::Schema>> fields;
  // Only the types of the fields matter here; the values of this object are not used.
  ParamsOf<M> probe{};
  ParamsOf<M>::fields(probe, detail::FieldSchemas{fields});
  // A single parameter is documented by its own schema, without an object around it; with no
  // parameters the request stays as initialised.
  if (fields.size() == 1) {
    op.request = std::move(fields.front().second);
  } else if (fields.size() > 1) {
    halvern_types::schema::Schema request = halvern_types::schema::object();
    for (auto& [name, schema] : fields)
      request.property(std::string(name), std::move(schema), /*required=*/false);
    op.request = std::move(request);
  }
  // A void method gets a response only when it names a ResultSchema.
  if constexpr (!std::is_void_v<ResultOf<M>> || requires { typename M::ResultSchema; })
    op.response = detail::result_schema<M>();
  return op;
}

// A group's document: its operations in order, then its registered components.
template <class... M>
open_api::Document build_document(std::tuple<M...>,
                                  const std::vector<halvern_types::schema::Component>& components) {
  open_api::Document doc;
  ((doc.paths[std::string(M::kOperation)].post = operation<M>()), ...);
  for (const auto& c : components) doc.register_schema(c.name, c.schema);
  return doc;
}

// Emits every generated function of a group's methods in the translation unit that explicitly
// instantiates it (`template struct Instantiate<Methods>;`).
template <class Group>
struct Instantiate;
template <class... M>
struct Instantiate<std::tuple<M...>> {
  // Taking the addresses makes the compiler generate these templates here, where their definitions
  // are visible; other sources can then do with the declarations in method.hpp and the linker.
  static auto anchors() {
    return std::make_tuple(std::make_tuple(&read_params<M>, &read_params_object<M>,
                                           &read_params_positional<M>, &write_params<M>,
                                           result_anchors<M>())...);
  }
  template <class X>
  static auto result_anchors() {
    // write_result and read_result are constrained to non-void results, so naming them for a void
    // one would not compile.
    if constexpr (std::is_void_v<ResultOf<X>>) {
      return nullptr;
    } else if constexpr (requires { X::kServerOnly; }) {
      // With the reader left out, a server-only result type needs no support for being read from
      // JSON.
      return &write_result<X>;
    } else {
      return std::make_pair(&write_result<X>, &read_result<X>);
    }
  }
};

}  // namespace halvern_app_rpc_api
