// The outcome of checking a sidechain block's BMM commitment in one mainchain block; the
// archive keeps one per mainchain block for each sidechain block. Storage: the index as u32
// little-endian (0 Verified, 1 Failed).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/codec/codec.hpp"
#include "types/util/unit_enum.hpp"

namespace halvern_types {

enum class BmmResult : uint32_t { Verified, Failed };
inline constexpr std::array<std::string_view, 2> kBmmResultNames = {"Verified", "Failed"};

template <platform::codec::ByteSink S>
void encode_storage(platform::codec::Writer<S>& w, BmmResult value) {
  util::write_unit_enum(w, value);
}
// Throws platform::codec::DecodeError for an index other than 0 or 1.
inline void decode_storage(platform::codec::Reader& r, BmmResult& out) {
  out = util::read_unit_enum<BmmResult>(r, kBmmResultNames.size());
}

}  // namespace halvern_types
