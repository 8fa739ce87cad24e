/*
 * Answers JSON-RPC calls in HTTP POST bodies by driving the simulator. handle checks the envelope,
 * looks the method up in one table and passes the params to its handler, whose return value
 * becomes the result. Handlers report bad params by throwing, and handle turns any std::exception
 * into an error reply. Small helpers translate between JSON and the simulator's types, so the
 * handlers mostly convert arguments and make the call.
 */
#include "tests/support/control.hpp"

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/bitcoin/consensus.hpp"
#include "platform/bitcoin/hex.hpp"
#include "tests/support/simulator.hpp"

namespace quorvel_sim {
namespace {

using nlohmann::json;
using Method = std::function<json(Simulator&, const json&)>;

json hashes(const std::vector<btc::BlockHash>& list) {
  json out = json::array();
  for (const auto& h : list) out.push_back(h.to_string());
  return out;
}

// The length is checked before the copy because the destination holds exactly 32 bytes. Unlike
// block and transaction hashes, which go through their own parse functions, the bytes stay in the
// order in which the digits are written.
Bytes32 bytes32(const std::string& hex) {
  std::vector<uint8_t> bytes = btc::hex_decode(hex);
  if (bytes.size() != 32) throw std::invalid_argument("expected 64 hex digits");
  Bytes32 out;
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// Without an "edits" member the result is an empty list. The first bad edit throws, so the caller
// never gets a partial list.
std::vector<Edit> edits_of(const json& params) {
  std::vector<Edit> out;
  for (const json& e : params.value("edits", json::array())) {
    std::string op = e.at("op").get<std::string>();
    if (op != "set" && op != "remove") throw std::invalid_argument("an edit's op is \"set\" or \"remove\"");
    // The value is kept as JSON text: the string abc is stored with its quotes, and a missing
    // value becomes the text null.
    out.push_back(Edit{op == "set" ? Edit::Op::Set : Edit::Op::Remove, e.at("path").get<std::string>(),
                       e.value("value", json()).dump()});
  }
  return out;
}

// A missing "endpoint" throws from at, and an unknown one throws here, so both reach the client as
// an error reply.
HttpEndpoint endpoint_of(const json& params) {
  static const std::map<std::string, HttpEndpoint> names = {
      {"getblock", HttpEndpoint::GetBlock},
      {"esplora_block", HttpEndpoint::EsploraBlock},
      {"esplora_tx", HttpEndpoint::EsploraTx}};
  auto it = names.find(params.at("endpoint").get<std::string>());
  if (it == names.end()) throw std::invalid_argument("unknown endpoint");
  return it->second;
}

// Whether a block is active depends on the chain and is not stored in the record, so the caller
// passes it in.
json block_summary(const BlockRecord& b, bool active) {
  json txids = json::array();
  for (const auto& tx : b.block.txdata) txids.push_back(tx.txid().to_string());
  return {{"hash", b.hash.to_string()},
          {"height", b.height},
          {"previous", b.block.header.prev_blockhash.to_string()},
          {"active", active},
          {"txids", txids}};
}

// The table is built on the first call and is constant afterwards. A handler reads required params
// with at, which throws when the key is absent, and optional ones with value and a default.
// Handlers that have nothing to return give json(), so the client sees a result of null.
const std::map<std::string, Method>& methods() {
  static const std::map<std::string, Method> table = {
      {"mine",
       [](Simulator& s, const json& p) {
         const uint32_t blocks = p.value("blocks", 1u);
         // Without a parent the simulator chooses where to mine; with one, the blocks go on the
         // named block, which allows side branches.
         if (!p.contains("parent")) return hashes(s.mine(blocks));
         return hashes(s.mine(btc::BlockHash::parse(p.at("parent").get<std::string>()), blocks));
       }},
      {"reorg",
       [](Simulator& s, const json& p) {
         // An absent "blocks" is passed on as an empty optional, leaving the number to the
         // simulator instead of setting a default here.
         std::optional<uint32_t> blocks;
         if (p.contains("blocks")) blocks = p.at("blocks").get<uint32_t>();
         return hashes(s.reorg(p.at("height").get<uint32_t>(), blocks));
       }},
      {"tip",
       [](Simulator& s, const json&) {
         // Height and hash are read from one record, so they belong to the same block even if the
         // tip moves meanwhile.
         BlockRecord tip = s.tip();
         return json{{"height", tip.height}, {"hash", tip.hash.to_string()}};
       }},
      {"block",
       [](Simulator& s, const json& p) {
         // When both are given, the hash wins and the height is not read.
         std::optional<BlockRecord> b = p.contains("hash") ? s.block(btc::BlockHash::parse(p.at("hash").get<std::string>()))
                                                           : s.block_at(p.at("height").get<uint32_t>());
         if (!b) throw std::invalid_argument("no such block");
         return block_summary(*b, s.is_active(b->hash));
       }},
      {"new_address", [](Simulator& s, const json&) { return json(s.new_address().to_string()); }},
      {"deposit",
       [](Simulator& s, const json& p) {
         // The address is handed over as plain text with no check here, so a test can also deposit
         // to a malformed destination. Only the fee is optional.
         return json(s.deposit(p.at("address").get<std::string>(), p.at("value_sats").get<uint64_t>(),
                               p.value("fee_sats", uint64_t{0}))
                         .to_string());
       }},
      {"bmm_request",
       [](Simulator& s, const json& p) {
         return json(s.bmm_request(bytes32(p.at("h_star").get<std::string>()),
                                   btc::BlockHash::parse(p.at("prev").get<std::string>()), p.at("bid_sats").get<uint64_t>())
                         .to_string());
       }},
      {"bmm_requests",
       [](Simulator& s, const json&) {
         json out = json::array();
         for (const auto& b : s.bmm_requests())
           out.push_back({{"h_star", btc::hex_encode(b.h_star)}, {"prev", b.prev.to_string()}, {"txid", b.txid.to_string()}});
         return out;
       }},
      {"add_transaction",
       [](Simulator& s, const json& p) {
         std::vector<btc::TxOut> outputs;
         // "outputs" is required, and each entry needs a script in hex; an entry without
         // value_sats gets 0. The list is complete before send is called, so one bad script means
         // that nothing is sent.
         for (const json& o : p.at("outputs"))
           outputs.push_back(btc::TxOut{o.value("value_sats", uint64_t{0}), btc::Script(btc::hex_decode(o.at("script").get<std::string>()))});
         return json(s.send(std::move(outputs), FeeChoice{false, p.value("fee_sats", uint64_t{0})}).to_string());
       }},
      {"add_coinbase_output",
       [](Simulator& s, const json& p) {
         s.add_coinbase_output(btc::TxOut{p.value("value_sats", uint64_t{0}), btc::Script(btc::hex_decode(p.at("script").get<std::string>()))});
         return json();
       }},
      {"proposed_bundles",
       [](Simulator& s, const json&) {
         json out = json::array();
         for (const auto& tx : s.proposed_bundles())
           out.push_back({{"m6id", tx.txid().to_string()}, {"transaction", btc::to_consensus_hex(tx)}});
         return out;
       }},
      {"bundle_event",
       [](Simulator& s, const json& p) {
         static const std::map<std::string, BundleStatus> statuses = {
             {"submitted", BundleStatus::Submitted}, {"succeeded", BundleStatus::Succeeded}, {"failed", BundleStatus::Failed}};
         // The status is resolved before the event is added, so a misspelt one changes nothing.
         auto it = statuses.find(p.at("status").get<std::string>());
         if (it == statuses.end()) throw std::invalid_argument("unknown bundle status");
         s.add_bundle_event(btc::Txid::parse(p.at("m6id").get<std::string>()), it->second);
         return json();
       }},
      {"set_network",
       [](Simulator& s, const json& p) {
         s.set_network(p.at("value").get<int32_t>());
         return json();
       }},
      {"set_health",
       [](Simulator& s, const json& p) {
         // "status" must be present but may be null: null passes an empty optional, whereas
         // leaving the key out is an error.
         const json& status = p.at("status");
         s.set_health(p.at("service").get<std::string>(),
                      status.is_null() ? std::nullopt : std::optional<int32_t>(status.get<int32_t>()));
         return json();
       }},
      {"set_health_missing",
       [](Simulator& s, const json& p) {
         s.set_health_missing(p.at("missing").get<bool>());
         return json();
       }},
      {"grpc_fault",
       [](Simulator& s, const json& p) {
         // The fault is put together completely before it is handed over, so a malformed edit or a
         // "fail" without a code leaves the simulator's faults as they were.
         GrpcFault fault;
         if (p.contains("fail"))
           fault.fail = FailStatus{p.at("fail").at("code").get<int>(), p.at("fail").value("message", std::string())};
         fault.stall = p.value("stall", false);
         fault.edits = edits_of(p);
         fault.count = p.value("count", 0u);
         s.set_grpc_fault(p.at("method").get<std::string>(), std::move(fault));
         return json();
       }},
      {"clear_grpc_faults",
       [](Simulator& s, const json&) {
         s.clear_grpc_faults();
         return json();
       }},
      {"end_streams",
       [](Simulator& s, const json& p) {
         std::optional<FailStatus> status;
         // A message is read only together with a code; without a code the streams are ended with
         // an empty status and any message is ignored.
         if (p.contains("code")) status = FailStatus{p.at("code").get<int>(), p.value("message", std::string())};
         s.end_streams(status);
         return json();
       }},
      {"open_streams", [](Simulator& s, const json&) { return json(s.open_streams()); }},
      {"http_fault",
       [](Simulator& s, const json& p) {
         HttpFault fault;
         // A "reply" object may be empty: the status then defaults to 200 and the body to an empty
         // string.
         if (p.contains("reply"))
           fault.reply = HttpFault::Reply{p.at("reply").value("status", 200), p.at("reply").value("body", std::string())};
         fault.other_block = p.value("other_block", false);
         fault.merkle_mismatch = p.value("merkle_mismatch", false);
         fault.trailing_byte = p.value("trailing_byte", false);
         fault.edits = edits_of(p);
         fault.count = p.value("count", 0u);
         // endpoint_of runs before the call is made, so an unknown endpoint sets no fault.
         s.set_http_fault(endpoint_of(p), std::move(fault));
         return json();
       }},
      {"clear_http_faults",
       [](Simulator& s, const json&) {
         s.clear_http_faults();
         return json();
       }},
      {"requests",
       [](Simulator& s, const json& p) {
         // Returns the recorded requests for one endpoint, including the authorization and body,
         // so a test can check what the client actually sent.
         json out = json::array();
         for (const HttpRequest& r : s.requests(endpoint_of(p)))
           out.push_back({{"method", r.method}, {"target", r.target}, {"authorization", r.authorization}, {"body", r.body}});
         return out;
       }},
      {"set_mining_interval",
       [](Simulator& s, const json& p) {
         s.set_mining_interval(std::chrono::milliseconds(p.at("milliseconds").get<int64_t>()));
         return json();
       }},
      {"stop",
       [](Simulator& s, const json&) {
         s.request_stop();
         return json();
       }},
  };
  return table;
}

// The member is "result" or "error". HTTP status 200 is used for both, so a client has to look at
// the member to tell success from failure.
HttpResponse answer(const json& id, const char* member, json value) {
  json out = {{"jsonrpc", "2.0"}, {member, std::move(value)}, {"id", id}};
  return HttpResponse{200, "application/json", out.dump()};
}

}  // namespace

HttpResponse ControlEndpoint::handle(const HttpRequest& request) {
  // With exceptions turned off, a body that does not parse yields a discarded value, which the
  // next condition tests for.
  json call = json::parse(request.body, nullptr, false);
  // The order matters: "method" may only be looked up once the body is known to be an object. A
  // batch, being an array, is refused here as well, and the reply has a null id.
  if (request.method != "POST" || call.is_discarded() || !call.is_object() || !call.contains("method") ||
      !call["method"].is_string())
    return answer(nullptr, "error", {{"code", -32700}, {"message", "expected a JSON-RPC call in a POST body"}});
  // A call without an id is still answered, with a null id.
  json id = call.value("id", json());
  auto it = methods().find(call["method"].get<std::string>());
  if (it == methods().end()) return answer(id, "error", {{"code", -32601}, {"message", "Method not found"}});
  json params = call.value("params", json::object());
  // An explicit null counts as no params, so handlers can read their defaults from an empty
  // object.
  if (params.is_null()) params = json::object();
  try {
    // The handler runs inside the try, so the simulator's own exceptions come back with code
    // -32602 too. A request to mine on an unknown parent, for example, returns the text of that
    // exception.
    return answer(id, "result", it->second(sim_, params));
  } catch (const std::exception& e) {
    return answer(id, "error", {{"code", -32602}, {"message", e.what()}});
  }
}

}  // namespace quorvel_sim
