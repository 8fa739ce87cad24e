/*
 * Answers `getblock` calls with JSON built from the core's blocks. `handle` records the request,
 * checks the credential and the call's shape, and looks the block up; only then does it take a
 * fault, so a rejected call uses none up. Amounts stay marked strings while the document is built
 * and edited, and become bare numbers when it is written as text.
 */
#include "tests/support/l1_rpc.hpp"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/bitcoin/consensus.hpp"
#include "platform/bitcoin/hex.hpp"
#include "platform/codec/base64.hpp"
#include "tests/support/json_edit.hpp"
#include "tests/support/script_type.hpp"

namespace quorvel_sim {
namespace {

using nlohmann::json;

// The L1 node writes amounts in coins with exactly eight decimals. JSON values cannot carry a
// number's spelling, so an amount travels as a marked string that `dump_with_amounts` turns
// back into a bare number; an edit that replaces it writes an ordinary JSON value instead.
constexpr std::string_view kAmountMark = "\x01";

// Integer arithmetic keeps the amount exact: 10,000 sats give quotient 0 and remainder 10,000,
// padded to `0.00010000`.
json amount(uint64_t sats) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%08llu", static_cast<unsigned long long>(sats / 100'000'000),
                static_cast<unsigned long long>(sats % 100'000'000));
  return std::string(kAmountMark) + text;
}

std::string dump_with_amounts(const json& document) {
  std::string text = document.dump();
  const std::string mark = "\"\\u0001";
  std::string out;
  size_t at = 0;
  for (size_t found; (found = text.find(mark, at)) != std::string::npos;) {
    size_t end = text.find('"', found + mark.size());
    out.append(text, at, found - at);
    out.append(text, found + mark.size(), end - found - mark.size());
    at = end + 1;
  }
  out.append(text, at);
  return out;
}

std::string hex_of(const btc::Script& script) { return btc::hex_encode(script.bytes()); }

// The bytes arrive least significant first and are reversed, so that the hex reads as a big-endian
// number.
std::string hex32_be(const Work& le) {
  Work be;
  std::copy(le.rbegin(), le.rend(), be.begin());
  return btc::hex_encode(be);
}

std::string hex8(uint32_t n) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", n);
  return text;
}

// The top byte of the compact form is an exponent and the low 23 bits a mantissa: target =
// mantissa * 256^(exponent - 3). Difficulty is the ratio of the 0x1d00ffff target to this one, so
// 0x1d00ffff gives 1 and 0x1c00ffff gives 256.
double difficulty(uint32_t bits) {
  auto target = [](uint32_t b) { return double(b & 0x007fffff) * std::pow(256.0, double(int(b >> 24) - 3)); };
  return target(0x1d00ffff) / target(bits);
}

json tx_json(const btc::Transaction& tx, std::optional<uint64_t> fee, btc::Network network) {
  json vin = json::array();
  for (const btc::TxIn& in : tx.input) {
    json j;
    // A null previous output marks a coinbase input, which has a `coinbase` script in place of
    // txid, vout and scriptSig.
    if (in.previous_output.is_null()) {
      j["coinbase"] = btc::hex_encode(in.script_sig.bytes());
    } else {
      j["txid"] = in.previous_output.txid.to_string();
      j["vout"] = in.previous_output.vout;
      j["scriptSig"] = {{"asm", ""}, {"hex", hex_of(in.script_sig)}};
    }
    if (!in.witness.empty()) {
      json w = json::array();
      for (const auto& item : in.witness) w.push_back(btc::hex_encode(item));
      j["txinwitness"] = w;
    }
    j["sequence"] = in.sequence;
    vin.push_back(j);
  }
  json vout = json::array();
  for (size_t n = 0; n < tx.output.size(); ++n) {
    const btc::TxOut& out = tx.output[n];
    json spk = {{"hex", hex_of(out.script_pubkey)}, {"type", script_type(out.script_pubkey)}};
    if (auto address = script_address(out.script_pubkey, network)) spk["address"] = *address;
    vout.push_back({{"value", amount(out.value)}, {"n", n}, {"scriptPubKey", spk}});
  }
  json j = {{"txid", tx.txid().to_string()}, {"hash", tx.wtxid().to_string()}, {"version", tx.version},
            {"size", tx.total_size()},     {"vsize", tx.vsize()},            {"weight", tx.weight()},
            {"locktime", tx.lock_time},    {"vin", vin},                     {"vout", vout}};
  // Without a fee the member is left out, not written as zero.
  if (fee) j["fee"] = amount(*fee);
  j["hex"] = btc::to_consensus_hex(tx);
  return j;
}

json block_json(const BlockRecord& b, const Core& core) {
  const btc::BlockHeader& h = b.block.header;
  BlockRecord tip = core.tip();
  // A block off the active chain reports -1 confirmations and no next block. On the chain the tip
  // counts as 1, so height 5 under a tip at 7 has 3.
  bool active = core.is_active(b.hash);
  // The stripped size is the 80-byte header, the transaction count's prefix and every transaction
  // without its witness. The weight below follows from it: 200 stripped and 300 full bytes give 3
  // * 200 + 300 = 900.
  uint64_t stripped = 80 + btc::compact_size_len(b.block.txdata.size());
  for (const auto& tx : b.block.txdata) stripped += tx.base_size();
  uint64_t size = btc::serialize(b.block).size();

  json j = {{"hash", b.hash.to_string()},
            {"confirmations", active ? int64_t(tip.height) - int64_t(b.height) + 1 : -1},
            {"height", b.height},
            {"version", h.version},
            {"versionHex", hex8(uint32_t(h.version))},
            {"merkleroot", h.merkle_root.to_string()},
            {"time", h.time},
            {"mediantime", h.time},
            {"nonce", h.nonce},
            {"bits", hex8(h.bits)},
            {"difficulty", difficulty(h.bits)},
            {"chainwork", hex32_be(b.chain_work)},
            {"nTx", b.block.txdata.size()}};
  if (b.height > 0) j["previousblockhash"] = h.prev_blockhash.to_string();
  if (active) {
    if (auto next = core.block_at(b.height + 1)) j["nextblockhash"] = next->hash.to_string();
  }
  j["strippedsize"] = stripped;
  j["size"] = size;
  j["weight"] = 3 * stripped + size;
  json txs = json::array();
  // `fees` runs parallel to `txdata` and needs an entry for each transaction.
  for (size_t i = 0; i < b.block.txdata.size(); ++i) txs.push_back(tx_json(b.block.txdata[i], b.fees[i], core.network()));
  j["tx"] = txs;
  return j;
}

// RPC errors also travel with HTTP status 200; the caller tells them apart by the `error` member.
HttpResponse reply(const json& id, json result_or_error, bool is_error) {
  json out = {{"jsonrpc", "2.0"}};
  out[is_error ? "error" : "result"] = std::move(result_or_error);
  out["id"] = id;
  return HttpResponse{200, "application/json", dump_with_amounts(out)};
}

HttpResponse rpc_error(const json& id, int code, const std::string& message) {
  return reply(id, {{"code", code}, {"message", message}}, true);
}

}  // namespace

HttpResponse L1RpcEndpoint::handle(const HttpRequest& request) {
  // Comes before the checks, so that tests can inspect refused requests too.
  core_.record_request(HttpEndpoint::GetBlock, request);
  if (credential_ && request.authorization != "Basic " + platform::codec::base64(*credential_))
    return HttpResponse{401, "text/plain", ""};
  if (request.method != "POST") return HttpResponse{405, "text/plain", "JSONRPC server handles only POST requests"};

  // With exceptions off, malformed text yields a discarded value, which gets an RPC error; a throw
  // would become the server's 500.
  json call = json::parse(request.body, nullptr, false);
  if (call.is_discarded() || !call.is_object()) return rpc_error(nullptr, -32700, "Parse error");
  json id = call.value("id", json());
  if (call.value("method", json()) != "getblock") return rpc_error(id, -32601, "Method not found");
  json params = call.value("params", json::array());
  if (!params.is_array() || params.empty() || !params[0].is_string())
    return rpc_error(id, -1, "getblock \"blockhash\" ( verbosity )");
  if (params.size() < 2 || params[1] != 3) return rpc_error(id, -8, "the simulator answers verbosity 3 only");

  btc::BlockHash hash;
  try {
    hash = btc::BlockHash::parse(params[0].get<std::string>());
  } catch (const btc::ParseHashError&) {
    return rpc_error(id, -8, "blockhash must be of length 64 (not " + std::to_string(params[0].get<std::string>().size()) +
                                 ", for '" + params[0].get<std::string>() + "')");
  }
  std::optional<BlockRecord> block = core_.block(hash);
  if (!block) return rpc_error(id, -5, "Block not found");

  // A canned reply replaces the whole answer, and `other_block` swaps the block under the same id.
  // Edits run last.
  std::optional<HttpFault> fault = core_.take_http_fault(HttpEndpoint::GetBlock);
  if (fault && fault->reply) return HttpResponse{fault->reply->status, "application/json", fault->reply->body};
  if (fault && fault->other_block) block = core_.other_block(hash);
  // Built here and not through `reply`, because edits need the tree before it becomes text; their
  // paths start at the envelope, as in `/result/tx`.
  json out = {{"jsonrpc", "2.0"}, {"result", block_json(*block, core_)}, {"id", id}};
  if (fault) {
    for (const Edit& edit : fault->edits) apply_json_edit(out, edit);
  }
  return HttpResponse{200, "application/json", dump_with_amounts(out)};
}

}  // namespace quorvel_sim
