/*
 * Reads signatures from storage and JSON and writes their JSON hex, leaving validation to
 * Sig::decode and turning its errors into those of the reader in use.
 */
#include "types/util/signature.hpp"

#include "platform/bitcoin/hex.hpp"
#include "types/util/hexstr.hpp"
#include "platform/record/json.hpp"

namespace halvern_types::util {

using platform::record::Json;

void Signature::decode_storage(platform::codec::Reader& r, Sig& out) {
  // The length prefix is not compared with 64 here; a byte string of another size is refused by
  // Sig::decode.
  auto bytes = r.bytes(r.le<uint64_t>());
  try {
    out = Sig::decode(bytes);
  } catch (const platform::frost::Error& e) {
    throw platform::codec::DecodeError::custom(e.text());
  }
}

void Signature::encode_json(Json& out, const Sig& sig) { out = to_hex(sig.bytes()); }

void Signature::decode_json(platform::json::Reader& r, Sig& out) {
  std::string text = r.read_string("a hex string");
  try {
    out = Sig::decode(platform::bitcoin::hex_decode(text));
  } catch (const platform::bitcoin::HexError&) {
    throw r.error(platform::frost::Error(platform::frost::Error::Kind::MalformedSignature).text());
  } catch (const platform::frost::Error& e) {
    throw r.error(e.text());
  }
}

}  // namespace halvern_types::util
