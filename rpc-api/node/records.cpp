/*
 * Reads, writes and describes a transaction joined in one flat JSON object with its canonical
 * bytes. Writing puts the transaction's members first and then adds the hex text. Reading takes
 * two passes: the first walks the outer object, decodes the hex and captures the other members as
 * JSON trees, and the second replays those trees through the transaction's own field list.
 */
#include "rpc-api/node/records.hpp"

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "platform/bitcoin/hex.hpp"
#include "platform/codec/hex_digit.hpp"
#include "platform/json/json.hpp"
#include "platform/record/json.hpp"
#include "types/util/hexstr.hpp"

namespace halvern_app_rpc_api::node {
namespace {

using Json = nlohmann::ordered_json;
using platform::json::Token;

// A value read whole into a JSON tree, for reading later.
Json capture(platform::json::Reader& r) {
  // Each call consumes one whole value, recursing into members and elements, so the reader stands
  // just after that value on return.
  switch (r.next()) {
    case Token::BeginObject: {
      Json out = Json::object();
      while (r.peek() == Token::Name) {
        r.next();
        std::string key = r.string();
        out[key] = capture(r);
      }
      r.next();
      return out;
    }
    case Token::BeginArray: {
      Json out = Json::array();
      while (r.peek() != Token::EndArray) out.push_back(capture(r));
      r.next();
      return out;
    }
    case Token::String: return r.string();
    case Token::Unsigned: return r.unsigned_value();
    case Token::Negative: return r.negative_value();
    case Token::Float: return r.float_value();
    case Token::Boolean: return r.boolean_value();
    default: return nullptr;
  }
}


platform::codec::Bytes read_prefixed_hex(platform::json::Reader& r) {
  if (r.peek() != Token::String) r.fail_invalid_type("a hex encoded string");
  r.next();
  std::string_view text = r.string();
  using platform::bitcoin::HexError;
  using platform::codec::hex_digit_value;
  // The digits are counted with the prefix still on; it is two characters long, so parity is
  // unaffected: "0xa" has 3 and fails.
  if (text.size() % 2 != 0) throw r.error(HexError::odd_number_of_digits().text());
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  platform::codec::Bytes out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    // Both digits are checked before they are combined, so the first bad one is reported. Its
    // position counts from after the prefix: "0xzz" fails at 0.
    for (size_t j = i; j < i + 2; ++j)
      if (hex_digit_value(text[j]) < 0)
        throw r.error(HexError::invalid_character(static_cast<uint8_t>(text[j]), j).text());
    out.push_back(static_cast<uint8_t>(hex_digit_value(text[i]) * 16 + hex_digit_value(text[i + 1])));
  }
  return out;
}

}  // namespace

TransactionVerbose TransactionVerbose::of(halvern_types::transaction::Transaction transaction) {
  // Encoded first, because the next line moves the transaction away.
  platform::codec::Bytes bytes = transaction.canonical_bytes();
  return {std::move(transaction), std::move(bytes)};
}

void encode_json(Json& out, const TransactionVerbose& value) {
  platform::record::write_json(out, value.transaction);
  out["canonical_bytes"] = "0x" + halvern_types::util::to_hex(value.canonical_bytes);
}

void decode_json(platform::json::Reader& r, TransactionVerbose& out) {
  if (r.peek() != Token::BeginObject) r.fail_invalid_type("struct TransactionVerbose");
  r.next();
  std::optional<platform::codec::Bytes> canonical;
  // A list rather than a map, so that a repeated name survives to be reported in the second pass.
  std::vector<std::pair<std::string, Json>> kept;
  while (r.peek() == Token::Name) {
    r.next();
    if (r.string() == "canonical_bytes") {
      if (canonical) throw r.duplicate_field("canonical_bytes");
      canonical = read_prefixed_hex(r);
    } else {
      std::string key = r.string();
      kept.emplace_back(std::move(key), capture(r));
    }
  }
  r.next();
  if (!canonical) throw r.missing_field("canonical_bytes");
  // The kept members, as if they alone formed the transaction's object.
  halvern_types::transaction::Transaction tx;
  std::vector<std::string_view> seen;
  for (const auto& [key, value] : kept) {
    // The visitor runs for every field of the transaction and acts on the one whose name matches.
    // A member that matches none is thereby ignored.
    halvern_types::transaction::Transaction::fields(
        tx, [&, &key = key, &value = value]<class F, class... O>(std::string_view name, F& field,
                                                                 O...) {
          if (name != key) return;
          for (std::string_view s : seen)
            if (s == name) throw r.duplicate_field(name);
          seen.push_back(name);
          // The tree is turned back into text so that the field's usual reader, with its adapter,
          // can parse it.
          const std::string text = value.dump();
          try {
            platform::json::Reader inner(text);
            platform::record::read_json_as<platform::record::AdapterOf<O...>>(inner, field);
          } catch (const platform::json::Error& e) {
            // Positions in the inner reader count within the dumped text, so only the message is
            // carried over to an error of the outer reader.
            throw r.error(e.message());
          }
        });
  }
  // The order decides which name is reported when several are missing: an object with just
  // "canonical_bytes" fails on "inputs".
  for (std::string_view name : {"inputs", "proof", "outputs"}) {
    bool found = false;
    for (std::string_view s : seen) found = found || s == name;
    if (!found) throw r.missing_field(name);
  }
  // Assigned last, so a failed read leaves `out` as it was.
  out = {std::move(tx), std::move(*canonical)};
}

halvern_types::schema::Component describe(std::type_identity<TransactionVerbose>) {
  namespace hs = halvern_types::schema;
  hs::Schema schema;
  schema.all_of = {hs::ref<halvern_types::transaction::Transaction>(),
                   hs::object().property("canonical_bytes", hs::string())};
  return {"TransactionVerbose", std::move(schema),
          hs::nested_of<halvern_types::transaction::Transaction>()};
}

}  // namespace halvern_app_rpc_api::node
