/*
 * Converts an address between its 20 bytes and its text forms. JSON goes through the same parse
 * and as_base58 as other callers, so both accept and produce the same text.
 */
#include "types/address.hpp"

#include <exception>

#include "platform/bitcoin/base58.hpp"
#include "platform/bitcoin/sha256.hpp"
#include "types/error.hpp"
#include "types/schema.hpp"
#include "types/sidechain.hpp"
#include "types/util/hexstr.hpp"
#include "platform/record/json.hpp"

namespace halvern_types::address {

std::string Address::as_base58() const { return platform::bitcoin::base58_encode(bytes_); }

Address Address::parse(std::string_view text) {
  std::vector<uint8_t> decoded;
  try {
    decoded = platform::bitcoin::base58_decode(text);
  } catch (const platform::bitcoin::Base58Error& e) {
    // The Base58 error stays nested as the cause, so a rendered chain names the offending
    // character.
    std::throw_with_nested(error::ParseAddress::bs58(e.byte()));
  }
  // This must precede the copy, which would overrun the 20-byte array on longer input.
  if (decoded.size() != Bytes().size()) throw error::ParseAddress::wrong_length(decoded.size());
  Bytes bytes;
  std::copy(decoded.begin(), decoded.end(), bytes.begin());
  return Address(bytes);
}

std::string Address::format_for_deposit() const {
  std::string prefix = "s" + std::to_string(kSidechainSlot) + "_" + as_base58() + "_";
  auto digest = platform::bitcoin::sha256(
      std::span(reinterpret_cast<const uint8_t*>(prefix.data()), prefix.size()));
  // Three digest bytes give the six hex digits.
  return prefix + util::to_hex(std::span(digest).first(3));
}

void Address::Text::encode_json(nlohmann::ordered_json& out, const Bytes& bytes) {
  out = Address(bytes).as_base58();
}

void Address::Text::decode_json(platform::json::Reader& r, Bytes& out) {
  std::string text = r.read_string("a string");
  try {
    out = parse(text).bytes();
  } catch (const error::ParseAddress& e) {
    // Only the outer text is passed on, without the nested cause.
    throw r.error(e.text());
  }
}

schema::Component describe(std::type_identity<Address>) {
  return {"Address", schema::string(), {}};
}

}  // namespace halvern_types::address
