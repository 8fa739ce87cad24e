// The sidechain's address: the 20 bytes an output is paid to, the first 20 bytes of the hash of
// the verifying key that may spend it. Its text is plain Base58 of the 20 bytes (Bitcoin
// alphabet, no version byte, no checksum); only the deposit text carries a checksum.
//
// Encodings: canonical and storage are the 20 raw bytes; JSON is the text form.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <cstring>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/record/record.hpp"

namespace platform::json {
class Reader;
}

namespace halvern_types::schema {
struct Component;
class Schema;
}  // namespace halvern_types::schema

namespace halvern_types::address {

class Address {
 public:
  using Bytes = std::array<uint8_t, 20>;

  Address() = default;  // 20 zero bytes
  explicit Address(const Bytes& bytes) : bytes_(bytes) {}

  const Bytes& bytes() const noexcept { return bytes_; }

  // Base58 of the 20 bytes; each leading zero byte is a leading "1". Also the display and
  // debug text.
  std::string as_base58() const;
  // Reads a Base58 text that decodes to exactly 20 bytes. Throws error::ParseAddress.
  static Address parse(std::string_view text);
  // "s88_<base58>_<6 hex digits>": the digits are the first 3 bytes of SHA-256 over everything
  // before them, the second underscore included.
  std::string format_for_deposit() const;

  friend bool operator==(const Address&, const Address&) = default;
  friend std::strong_ordering operator<=>(const Address& a, const Address& b) {
    int c = std::memcmp(a.bytes_.data(), b.bytes_.data(), a.bytes_.size());
    return c <=> 0;
  }

  // The JSON form: the text, read by `parse` (a non-string expects "a string").
  struct Text {
    static void encode_json(nlohmann::ordered_json& out, const Bytes& bytes);
    static void decode_json(platform::json::Reader& r, Bytes& out);
  };

  static constexpr bool kTransparent = true;
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("bytes", self.bytes_, Text{});
  }

 private:
  Bytes bytes_{};
};

// OpenAPI: "Address", a plain string.
schema::Component describe(std::type_identity<Address>);

}  // namespace halvern_types::address

template <>
struct std::hash<halvern_types::address::Address> {
  size_t operator()(const halvern_types::address::Address& a) const noexcept {
    size_t out;
    std::memcpy(&out, a.bytes().data(), sizeof(out));  // hash output bytes are already uniform
    return out;
  }
};
