#include "types/state.hpp"

#include "types/util/json.hpp"

namespace halvern_types::state {

void SpendUtxosPairsOrEmptyMap::encode_json(util::Json& out, const SpendUtxos& map) {
  SpendUtxosAsPairs::encode_json(out, map);
}

void SpendUtxosPairsOrEmptyMap::decode_json(platform::json::Reader& r, SpendUtxos& out) {
  using platform::json::Token;
  if (r.peek() != Token::BeginObject) return SpendUtxosAsPairs::decode_json(r, out);
  r.next();
  if (r.peek() != Token::EndObject)
    throw r.peek_error("an outpoint is not a map key: expected {} or [outpoint, output] pairs");
  r.next();
  out.clear();
}

}  // namespace halvern_types::state
