// Hex text of bytes and the adapter `HexStrHumanReadable`: a 32-byte value that is a
// string of 64 lower-case hex digits in JSON and its 32 raw bytes in the binary encodings
// (`v("bytes", self.bytes, util::HexStrHumanReadable{})`).
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>

namespace platform::json {
class Reader;
}

namespace halvern_types::util {

// Lower-case hex digits of `bytes`, high nibble first.
std::string to_hex(std::span<const uint8_t> bytes);

struct HexStrHumanReadable {
  // A JSON string of the 64 lower-case hex digits.
  static void encode_json(nlohmann::ordered_json& out, const std::array<uint8_t, 32>& bytes);
  // A JSON string parsed by `platform::bitcoin::parse_hex32`; another JSON type fails expecting
  // "a hex encoded string".
  static void decode_json(platform::json::Reader& r, std::array<uint8_t, 32>& out);
};

}  // namespace halvern_types::util
