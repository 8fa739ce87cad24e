/*
 * Reads and writes an address as text and supplies the default one. Both readers parse the text
 * themselves and turn a parser failure into their own error type, with the full cause chain in the
 * message, so callers handle one kind of error per format.
 */
#include "types/util/bitcoin_address.hpp"

#include "platform/record/json.hpp"

namespace halvern_types::util {

using platform::record::Json;

void BitcoinAddress::decode_storage(platform::codec::Reader& r, Address& out) {
  using platform::codec::DecodeError;
  auto bytes = r.bytes(r.le<uint64_t>());
  // Checked before parsing, so malformed text is reported as a UTF-8 error and not as a bad
  // address.
  if (auto bad = platform::codec::validate_utf8(bytes))
    throw DecodeError::invalid_utf8(bad->text());
  try {
    out =
        Address::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const platform::Error& e) {
    throw DecodeError::custom(platform::render_chain(e));
  }
}

void BitcoinAddress::encode_json(Json& out, const Address& address) { out = address.to_string(); }

void BitcoinAddress::decode_json(platform::json::Reader& r, Address& out) {
  std::string text = r.read_string("a Bitcoin address");
  try {
    // A failed parse throws before the assignment, so out keeps its earlier value.
    out = Address::parse(text);
  } catch (const platform::Error& e) {
    throw r.error(platform::render_chain(e));
  }
}

const platform::bitcoin::Address& BitcoinAddress::placeholder() {
  // Built once on first use; the returned reference stays valid until the program's static objects
  // are destroyed.
  static const Address address = [] {
    platform::bitcoin::Script script;
    script.push_opcode(platform::bitcoin::opcodes::OP_DUP)
        .push_opcode(platform::bitcoin::opcodes::OP_HASH160)
        .push_data(platform::codec::Bytes(20, 0))
        .push_opcode(platform::bitcoin::opcodes::OP_EQUALVERIFY)
        .push_opcode(platform::bitcoin::opcodes::OP_CHECKSIG);
    return Address::from_script(script, platform::bitcoin::Network::Mainnet);
  }();
  return address;
}

}  // namespace halvern_types::util
