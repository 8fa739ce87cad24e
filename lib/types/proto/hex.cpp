#include "lib/types/proto/hex.hpp"

#include <algorithm>
#include <optional>

namespace halvern::types::proto {
namespace {

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Pairs of digits, the first the high four bits; no prefix.
std::optional<std::vector<std::uint8_t>> read_digits(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    int high = digit_value(text[i]);
    int low = digit_value(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

// The length is tested before the prefix is dropped, so "0x" and an odd digit count fail.
std::optional<std::vector<std::uint8_t>> read_lenient(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  return read_digits(text);
}

std::optional<std::vector<std::uint8_t>> read_strict(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  return read_digits(text);
}

std::string write_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// The wrapper's text, or `MissingField` naming the wrapper when it has none.
template <class Wrapper>
const std::string& text_of(const Wrapper& wrapper) {
  if (!wrapper.has_hex()) throw Error::missing_field<Wrapper>("hex");
  return wrapper.hex().value();
}

Bytes32 exactly_32(const std::optional<std::vector<std::uint8_t>>& bytes, const std::string& text,
                   std::string_view field_name, std::string_view message_name) {
  if (!bytes || bytes->size() != 32) {
    throw Error::invalid_field_value(std::string(field_name), std::string(message_name), text);
  }
  Bytes32 out;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

}  // namespace

namespace reverse_hex {

Bytes32 decode_array(const common::generated::ReverseHex& wrapper, std::string_view field_name,
                     std::string_view message_name) {
  const std::string& text = text_of(wrapper);
  Bytes32 bytes = exactly_32(read_lenient(text), text, field_name, message_name);
  std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

common::generated::ReverseHex encode(std::span<const std::uint8_t, 32> stored) {
  Bytes32 reversed;
  std::reverse_copy(stored.begin(), stored.end(), reversed.begin());
  common::generated::ReverseHex wrapper;
  wrapper.mutable_hex()->set_value(write_lower(reversed));
  return wrapper;
}

}  // namespace reverse_hex

namespace consensus_hex {

Bytes32 decode_array(const common::generated::ConsensusHex& wrapper, std::string_view field_name,
                     std::string_view message_name) {
  const std::string& text = text_of(wrapper);
  return exactly_32(read_strict(text), text, field_name, message_name);
}

common::generated::ConsensusHex encode(std::span<const std::uint8_t> encoded) {
  common::generated::ConsensusHex wrapper;
  wrapper.mutable_hex()->set_value(write_lower(encoded));
  return wrapper;
}

}  // namespace consensus_hex

namespace hex {

std::vector<std::uint8_t> decode_bytes(const common::generated::Hex& wrapper,
                                       std::string_view field_name,
                                       std::string_view message_name) {
  const std::string& text = text_of(wrapper);
  auto bytes = read_lenient(text);
  if (!bytes) {
    throw Error::invalid_field_value(std::string(field_name), std::string(message_name), text);
  }
  return std::move(*bytes);
}

common::generated::Hex encode(std::span<const std::uint8_t> bytes) {
  common::generated::Hex wrapper;
  wrapper.mutable_hex()->set_value(write_lower(bytes));
  return wrapper;
}

}  // namespace hex

}  // namespace halvern::types::proto
