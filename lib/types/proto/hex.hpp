// The enforcer API's hex wrappers (`ReverseHex`, `ConsensusHex`, `Hex`): reading a received
// wrapper into a typed value, and writing one.
//
// Readers take M, the generated message whose field is read (named in errors by its full
// protobuf name), and the field's name as the caller wants it reported. A wrapper without its
// text is `MissingField` naming the wrapper message and "hex"; any other fault is
// `InvalidFieldValue` naming the field, M and the text exactly as received.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/types/proto/error.hpp"
#include "lib/types/proto/generated.hpp"
#include "vesk/common/v1/common.pb.h"

namespace halvern::types::proto {

using Bytes32 = std::array<std::uint8_t, 32>;

// A target read from exactly 32 consensus-encoded bytes: a mainchain block hash or txid, or
// the array itself.
template <class T>
concept From32Bytes = std::constructible_from<T, Bytes32>;

namespace reverse_hex {

// Reads the text leniently (even length; an optional "0x"/"0X"; digits in either case),
// reverses the bytes and demands exactly 32 of them.
Bytes32 decode_array(const common::generated::ReverseHex& wrapper, std::string_view field_name,
                     std::string_view message_name);

template <class M, From32Bytes T = Bytes32>
T decode(const common::generated::ReverseHex& wrapper, std::string_view field_name) {
  return T(decode_array(wrapper, field_name, M::descriptor()->full_name()));
}

// A wrapper holding the 32 bytes in stored (consensus) order reversed, as 64 lower-case digits.
common::generated::ReverseHex encode(std::span<const std::uint8_t, 32> stored);

}  // namespace reverse_hex

namespace consensus_hex {

// Reads the text strictly (even length, digits in either case, no prefix) and demands exactly
// 32 bytes, kept in their order.
Bytes32 decode_array(const common::generated::ConsensusHex& wrapper, std::string_view field_name,
                     std::string_view message_name);

template <class M, From32Bytes T = Bytes32>
T decode(const common::generated::ConsensusHex& wrapper, std::string_view field_name) {
  return T(decode_array(wrapper, field_name, M::descriptor()->full_name()));
}

// A wrapper holding `encoded` (a value's consensus encoding) as lower-case digits in order.
common::generated::ConsensusHex encode(std::span<const std::uint8_t> encoded);

}  // namespace consensus_hex

namespace hex {

// Reads the text leniently, as `reverse_hex` does, and returns the bytes in order, any number.
std::vector<std::uint8_t> decode_bytes(const common::generated::Hex& wrapper,
                                       std::string_view field_name, std::string_view message_name);

template <class M>
std::vector<std::uint8_t> decode_bytes(const common::generated::Hex& wrapper,
                                       std::string_view field_name) {
  return decode_bytes(wrapper, field_name, M::descriptor()->full_name());
}

// A wrapper holding `bytes` as lower-case digits in order.
common::generated::Hex encode(std::span<const std::uint8_t> bytes);

}  // namespace hex

}  // namespace halvern::types::proto
