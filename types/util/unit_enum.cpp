/*
 * Reads and writes the variant index and variant name behind the enum helpers, checking each
 * against the caller's count or name list.
 */
#include "types/util/unit_enum.hpp"

#include <string>
#include <vector>

#include "platform/record/json.hpp"

namespace halvern_types::util {

using platform::record::Json;

uint32_t read_unit_enum_index(platform::codec::Reader& r, size_t count) {
  uint32_t index = r.le<uint32_t>();
  // The caller casts the index straight to the enum, so this bound keeps out values without a
  // variant: with count 2, index 2 fails.
  if (index >= count) throw platform::codec::DecodeError::invalid_variant(index, count);
  return index;
}

void write_unit_enum_json(Json& out, std::string_view name) { out = std::string(name); }

size_t read_unit_enum_json(platform::json::Reader& r, std::span<const std::string_view> names) {
  using platform::json::Token;
  auto find = [&](const std::string& name) -> size_t {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return i;
    throw r.unknown_variant(name, std::vector<std::string_view>(names.begin(), names.end()));
  };
  constexpr auto kExpectedValue = platform::json::Error::Kind::ExpectedValue;
  Token t = r.peek();
  // A Name token is taken too, so a variant can also be read where the reader stands on an
  // object's member name.
  if (t == Token::String || t == Token::Name) {
    r.next();
    return find(r.string());
  }
  if (t != Token::BeginObject) throw r.peek_error(kExpectedValue);
  r.next();
  if (r.peek() != Token::Name) throw r.peek_error(kExpectedValue);
  r.next();
  size_t index = find(r.string());
  r.read_null("unit");
  // Exactly one member is allowed: after {"Verified": null a second name lands here and fails.
  if (r.peek() != Token::EndObject) throw r.error_before_separator(kExpectedValue);
  r.next();
  return index;
}

}  // namespace halvern_types::util
