// Encodings of enumerations without data written as C++ `enum class`es (statuses, phases,
// results). Their storage form is the 32-bit little-endian index and their JSON form the
// variant's name, read like the unit variants of the record framework's enums
// (platform/record/record.hpp): "Name", or {"Name": null}.
//
// A type opts in with hooks next to it that call these helpers, for example
//
//   enum class BmmResult : uint32_t { Verified, Failed };
//   inline constexpr std::array<std::string_view, 2> kBmmResultNames = {"Verified", "Failed"};
//   template <platform::codec::ByteSink S>
//   void encode_storage(platform::codec::Writer<S>& w, BmmResult v) { util::write_unit_enum(w, v); }
//   inline void decode_storage(platform::codec::Reader& r, BmmResult& out) {
//     out = util::read_unit_enum<BmmResult>(r, kBmmResultNames.size());
//   }
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string_view>
#include <type_traits>

#include "platform/codec/codec.hpp"

namespace platform::json {
class Reader;
}

namespace halvern_types::util {

// Writes the variant index as u32 little-endian.
template <platform::codec::ByteSink S, class E>
  requires std::is_enum_v<E>
void write_unit_enum(platform::codec::Writer<S>& w, E value) {
  w.template le<uint32_t>(static_cast<uint32_t>(value));
}

// Reads a u32 variant index below `count`; throws DecodeError (end of input, or an index
// out of range naming "variant index 0 <= i < count").
uint32_t read_unit_enum_index(platform::codec::Reader& r, size_t count);

template <class E>
  requires std::is_enum_v<E>
E read_unit_enum(platform::codec::Reader& r, size_t count) {
  return static_cast<E>(read_unit_enum_index(r, count));
}

// Writes `name` as a JSON string.
void write_unit_enum_json(nlohmann::ordered_json& out, std::string_view name);

// Reads "Name" or {"Name": null} and returns the index of the name in `names`. Throws
// platform::json::Error: the unknown-variant error listing `names`, or the reader's errors of
// a value of another shape.
size_t read_unit_enum_json(platform::json::Reader& r, std::span<const std::string_view> names);

}  // namespace halvern_types::util
