/*
 * Describes the balance and transfer destinations for the API schema and converts the destinations
 * to and from a JSON object.
 */
#include "types/wallet.hpp"

#include "types/error.hpp"
#include "types/schema.hpp"
#include "platform/record/json.hpp"

namespace halvern_types::wallet {

schema::Component describe(std::type_identity<Balance>) {
  schema::Schema s = schema::object();
  s.property("total_sats", schema::integer<uint64_t>());
  s.property("available_sats", schema::integer<uint64_t>());
  return {"Balance", std::move(s), {}};
}

void encode_json(platform::record::Json& out, const TransferDests& value) {
  // Set first so that an empty map gives {} and not null. Members are then added in map order,
  // which ordered_json keeps.
  out = platform::record::Json::object();
  for (const auto& [address, sats] : value) out[address.as_base58()] = sats;
}

void decode_json(platform::json::Reader& r, TransferDests& out) {
  using platform::json::Token;
  if (r.peek() != Token::BeginObject) r.fail_invalid_type("a map");
  r.next();
  // Filled apart from out and moved in at the end, so an exception midway leaves out unchanged.
  TransferDests::Map dests;
  while (r.peek() == Token::Name) {
    address::Address address;
    // Reads the member name itself as an address, leaving the reader at its value.
    platform::record::read_json(r, address);
    uint64_t sats = r.read_integer<uint64_t>();
    // emplace refuses an address already present, so a repeat throws instead of replacing the
    // earlier amount.
    if (!dests.emplace(address, sats).second) throw r.error("invalid entry: found duplicate key");
  }
  r.next();
  out = TransferDests(std::move(dests));
}

schema::Component describe(std::type_identity<TransferDests>) {
  schema::Schema s = schema::object();
  s.describe(
      "Destinations of a transfer. Each address takes a value in sats.\n"
      "A repeated address is an error.");
  s.property_names = std::make_shared<const schema::Schema>(schema::string());
  s.additional_properties = std::make_shared<const schema::Schema>(schema::integer<uint64_t>());
  return {"TransferDests", std::move(s), {}};
}

}  // namespace halvern_types::wallet
