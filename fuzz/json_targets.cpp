// The JSON reader and the JSON forms of records: a document read writes out to JSON that reads
// back to an equal value. The JSON-RPC body splitter: every slice it returns lies in the body,
// and its kind agrees with its entries.
#include "fuzz/target.hpp"
#include "platform/jsonrpc/request.hpp"
#include "platform/record/json.hpp"
#include "types/block.hpp"
#include "types/transaction.hpp"

namespace quorvel_fuzz {
namespace {

using platform::codec::ByteView;
using platform::codec::Bytes;
namespace ht = halvern_types;


// Any document: read token by token to its end, or refused.
void json_document(ByteView input) {
  // skip_value walks through one value with its nested contents, and finish then checks that the
  // text ends there. A refusal by either is a normal result.
  try {
    platform::json::Reader r(as_text(input));
    r.skip_value();
    r.finish();
  } catch (const platform::Error&) {
  }
}

void jsonrpc_body(ByteView input) {
  using Kind = platform::jsonrpc::ParsedBody::Kind;
  const std::string_view body = as_text(input);
  // The call stands outside a try block: a malformed body has to be reported through `kind`, and
  // an exception would leave this function.
  const platform::jsonrpc::ParsedBody parsed = platform::jsonrpc::parse_body(body, 1000);
  // Slices are views into `body`, so their addresses are compared, not their characters; a view of
  // an equal copy elsewhere would fail. An empty slice passes wherever it points, as there is
  // nothing to read through it.
  const auto inside = [&](std::string_view slice) {
    return slice.empty() || (slice.data() >= body.data() && slice.data() + slice.size() <= body.data() + body.size());
  };
  const size_t n = parsed.entries.size();
  // A single request has exactly one entry and a batch at least one, while an empty batch such as
  // [] and a malformed body have none.
  if ((parsed.kind == Kind::Single && n != 1) || (parsed.kind == Kind::Batch && n == 0) ||
      ((parsed.kind == Kind::EmptyBatch || parsed.kind == Kind::Malformed) && n != 0))
    throw Finding("the body's kind disagrees with its entries");
  for (const platform::jsonrpc::RequestEntry& e : parsed.entries) {
    if (!inside(e.text) || (e.id && !inside(*e.id)) || (e.params && !inside(*e.params)))
      throw Finding("an entry's slice lies outside the body");
    // A separate test is needed because `inside` lets an empty slice pass.
    if (e.text.empty()) throw Finding("an entry without text");
  }
}

template <class T>
void json_round_trip(ByteView input) {
  T value{};
  try {
    value = platform::record::from_json<T>(as_text(input));
  } catch (const platform::Error&) {
    return;
  }
  // Values are compared, not texts, since the input may differ from the written form in white
  // space or in the order of its members.
  const std::string written = platform::record::to_json(value).dump();
  try {
    if (!(platform::record::from_json<T>(written) == value))
      throw Finding("written JSON reads back to another value: " + written);
  } catch (const platform::Error& e) {
    // Refusing the input is allowed above, but refusing JSON that was just written is a finding.
    throw Finding("written JSON does not read back: " + written + ": " + e.what());
  }
}

// The texts come from to_json itself, so the seeds follow the records when their fields change.
template <class T>
std::vector<Bytes> json_seeds(std::initializer_list<T> values) {
  std::vector<Bytes> out;
  for (const T& v : values) {
    const std::string text = platform::record::to_json(v).dump();
    out.emplace_back(text.begin(), text.end());
  }
  return out;
}

// Has one input and one output, so neither array is empty; the output target takes outputs[0] from
// it and relies on that.
ht::transaction::Transaction sample_transaction() {
  ht::transaction::Transaction t;
  std::array<uint8_t, 32> h;
  h.fill(9);
  t.inputs = {{ht::transaction::outpoint::Regular{ht::hashes::Txid(h), 1}, h}};
  ht::address::Address::Bytes a;
  a.fill(1);
  t.outputs = {{ht::address::Address(a), ht::transaction::Amount{5}}};
  return t;
}

}  // namespace

std::span<const Target> json_targets() {
  static const Target table[] = {
      {"json_document", &json_document,
       [] {
         std::vector<Bytes> out;
         for (std::string_view t : {R"({"a":[1,-2,3.5e1,true,null,"\u00e9"]})", "[]", "\"x\""})
           out.emplace_back(t.begin(), t.end());
         return out;
       }},
      {"jsonrpc_body", &jsonrpc_body,
       [] {
         std::vector<Bytes> out;
         // The bodies are a plain request, a batch that mixes a full request, one without an id
         // and a bare number, an empty batch, and a request whose method is written as an escape,
         // with null params, null id and an extra member.
         for (std::string_view t :
              {R"({"jsonrpc":"2.0","method":"getblockcount","id":1})",
               R"([{"jsonrpc":"2.0","method":"a","params":[1,{"b":null}],"id":"x"},{"jsonrpc":"2.0","method":"n"},5])",
               "[]", R"({"jsonrpc":"2.0","method":"\u0061","params":null,"id":null,"extra":true})"})
           out.emplace_back(t.begin(), t.end());
         return out;
       }},
      {"json_transaction", &json_round_trip<ht::transaction::Transaction>,
       [] { return json_seeds({sample_transaction()}); }},
      {"json_output", &json_round_trip<ht::transaction::Output>,
       [] { return json_seeds({sample_transaction().outputs[0]}); }},
      {"json_block_header", &json_round_trip<ht::block::Header>,
       [] { return json_seeds({ht::block::Header{}}); }},
  };
  return table;
}

}  // namespace quorvel_fuzz
