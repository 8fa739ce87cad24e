// The adapter `BitcoinAddress` of a mainchain address field whose network is not fixed:
// canonical = its output script as a byte string (32-bit length, then the script), so the
// network does not enter hashes; storage = its text as a string (64-bit length, UTF-8), read
// back as an address of any network; JSON = its text ("a Bitcoin address" when not a string).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "platform/bitcoin/address.hpp"
#include "platform/codec/codec.hpp"
#include "platform/record/canonical.hpp"

namespace platform::json {
class Reader;
}

namespace halvern_types::util {

struct BitcoinAddress {
  using Address = platform::bitcoin::Address;

  template <platform::codec::ByteSink S>
  static void encode_canonical(platform::codec::Writer<S>& w, const Address& address) {
    const platform::bitcoin::Script script = address.script_pubkey();
    platform::record::write_canonical_length(w, script.size());
    w.bytes(script.bytes());
  }

  template <platform::codec::ByteSink S>
  static void encode_storage(platform::codec::Writer<S>& w, const Address& address) {
    std::string text = address.to_string();
    w.template le<uint64_t>(text.size());
    w.bytes(platform::codec::ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
  // Throws platform::codec::DecodeError: end of input, text that is not UTF-8, or a text that
  // is no address (the parser's message).
  static void decode_storage(platform::codec::Reader& r, Address& out);
  static constexpr size_t kStorageMinSize = 8;

  static void encode_json(nlohmann::ordered_json& out, const Address& address);
  static void decode_json(platform::json::Reader& r, Address& out);

  // The address that stands in for "no address yet" in default-constructed records: the
  // mainnet pay-to-pubkey-hash address of 20 zero bytes.
  static const Address& placeholder();
};

}  // namespace halvern_types::util
