/*
 * Reads and writes the JSON form of the spend map and builds the OpenAPI schema of
 * WithdrawalBundleInfo. Writing always produces the list of pairs; reading looks at the first
 * token to choose between that list and an empty object.
 */
#include "types/state.hpp"

#include "types/schema.hpp"
#include "platform/record/json.hpp"

namespace halvern_types::state {

void SpendUtxosPairsOrEmptyMap::encode_json(platform::record::Json& out, const SpendUtxos& map) {
  SpendUtxosAsPairs::encode_json(out, map);
}

void SpendUtxosPairsOrEmptyMap::decode_json(platform::json::Reader& r, SpendUtxos& out) {
  using platform::json::Token;
  // Anything but an object goes to the pairs reader, which also deals with wrong types.
  if (r.peek() != Token::BeginObject) return SpendUtxosAsPairs::decode_json(r, out);
  r.next();
  // Only {} is accepted: a first member name here is an error, whatever its value.
  if (r.peek() != Token::EndObject)
    throw r.peek_error(platform::json::Error::Kind::Custom,
                       {"an outpoint is not a map key: expected {} or [outpoint, output] pairs"});
  r.next();
  // Drops entries that out held before the call.
  out.clear();
}

schema::Component describe(std::type_identity<WithdrawalBundleInfo>) {
  using transaction::output::Output;
  const std::string unknown_confirmed =
      "If an unknown withdrawal bundle is confirmed, ALL UTXOs are\nconsidered spent.";

  schema::Schema known = schema::object();
  known.property("Known", schema::ref<WithdrawalBundle>());
  known.describe("Withdrawal bundle is known");

  schema::Schema unknown = schema::string();
  unknown.enum_values = {"Unknown"};
  unknown.describe("Withdrawal bundle is unknown but unconfirmed / failed");

  schema::Schema fields = schema::object();
  // Each element is a pair with the outpoint's schema inline and the output as a $ref.
  fields.property("spend_utxos",
                  schema::array(schema::pair_of(
                      schema::component<transaction::outpoint::OutPoint>().schema,
                      schema::ref<Output>())));
  fields.describe(unknown_confirmed);
  schema::Schema confirmed = schema::object();
  confirmed.property("UnknownConfirmed", std::move(fields));
  confirmed.describe(unknown_confirmed);

  schema::Schema s = schema::one_of({std::move(known), std::move(unknown), std::move(confirmed)});
  s.describe("Information we have regarding a withdrawal bundle");
  // Lists the two types that ref names above, so that their schemas are registered too.
  return {"WithdrawalBundleInfo", std::move(s), schema::nested_of<WithdrawalBundle, Output>()};
}

}  // namespace halvern_types::state
