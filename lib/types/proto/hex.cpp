/*
 * Converts between the API's hex wrapper messages and raw bytes. A reader first takes the
 * wrapper's text, then decodes it strictly or with an optional prefix, and finally checks the
 * length where 32 bytes are required. Faults leave as Error exceptions, while the decoding helpers
 * report bad text as an empty optional, because only their callers know the field and message to
 * name. Writers encode the bytes and fill a new wrapper.
 */
#include "lib/types/proto/hex.hpp"

#include <algorithm>
#include <optional>

#include "platform/bitcoin/hex.hpp"

namespace halvern::types::proto {
namespace {

// Pairs of digits of either case, high nibble first, no prefix; none for any other text.
std::optional<std::vector<std::uint8_t>> read_strict(std::string_view text) {
  try {
    return platform::bitcoin::hex_decode(text);
  } catch (const platform::bitcoin::HexError&) {
    return std::nullopt;
  }
}

// The same after an optional "0x"/"0X".
std::optional<std::vector<std::uint8_t>> read_lenient(std::string_view text) {
  // At most one prefix is dropped, so "0x" alone becomes empty text and decodes to no bytes.
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  return read_strict(text);
}

// The wrapper's text, or `MissingField` naming the wrapper when it has none.
template <class Wrapper>
const std::string& text_of(const Wrapper& wrapper) {
  // Tests presence only: a wrapper whose text is present but empty passes and is judged by the
  // reader. The returned reference points into the wrapper and must not outlive it.
  if (!wrapper.has_hex()) throw Error::missing_field<Wrapper>("hex");
  return wrapper.hex().value();
}

// Unreadable text and a wrong byte count end in the same error, which quotes the text as received,
// prefix included. For example, 62 digits decode well but give 31 bytes and are refused.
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
  // The text shows the last stored byte first, so a text ending in "00" yields a stored array
  // starting with 00.
  std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

common::generated::ReverseHex encode(std::span<const std::uint8_t, 32> stored) {
  Bytes32 reversed;
  // Copies in reverse into a new array, leaving the caller's bytes as they were.
  std::reverse_copy(stored.begin(), stored.end(), reversed.begin());
  common::generated::ReverseHex wrapper;
  wrapper.mutable_hex()->set_value(platform::bitcoin::hex_encode(reversed));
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
  wrapper.mutable_hex()->set_value(platform::bitcoin::hex_encode(encoded));
  return wrapper;
}

}  // namespace consensus_hex

namespace hex {

std::vector<std::uint8_t> decode_bytes(const common::generated::Hex& wrapper,
                                       std::string_view field_name,
                                       std::string_view message_name) {
  const std::string& text = text_of(wrapper);
  // Empty text is valid here and gives an empty vector, unlike in the 32-byte readers.
  auto bytes = read_lenient(text);
  if (!bytes) {
    throw Error::invalid_field_value(std::string(field_name), std::string(message_name), text);
  }
  return std::move(*bytes);
}

common::generated::Hex encode(std::span<const std::uint8_t> bytes) {
  common::generated::Hex wrapper;
  // mutable_hex creates the inner message even for no bytes, so an empty value reads back as empty
  // and not as a missing field.
  wrapper.mutable_hex()->set_value(platform::bitcoin::hex_encode(bytes));
  return wrapper;
}

}  // namespace hex

}  // namespace halvern::types::proto
