/*
 * Answers HTTP requests for blocks and transactions out of the shared core. A request is recorded,
 * routed by its path, and its id parsed and looked up; only then is a fault taken, which may
 * replace the answer or alter it. Blocks go out as serialized bytes, transactions as a JSON record
 * built from the block that holds them.
 */
#include "tests/support/esplora.hpp"

#include <nlohmann/json.hpp>

#include "platform/bitcoin/consensus.hpp"
#include "platform/bitcoin/hex.hpp"
#include "tests/support/json_edit.hpp"
#include "tests/support/script_type.hpp"

namespace quorvel_sim {
namespace {

using nlohmann::json;

HttpResponse not_found(const std::string& what) { return HttpResponse{404, "text/plain", what + " not found"}; }

// Every record is marked confirmed, since a transaction is found here only through a block. The
// prevout is null and the asm texts are empty, so a reader of this record can't learn an input's
// value or script from it.
json tx_json(const btc::Transaction& tx, uint64_t fee, const BlockRecord& block, btc::Network network) {
  json vin = json::array();
  for (const btc::TxIn& in : tx.input) {
    bool coinbase = in.previous_output.is_null();
    json w = json::array();
    for (const auto& item : in.witness) w.push_back(btc::hex_encode(item));
    json j = {{"txid", in.previous_output.txid.to_string()},
              {"vout", in.previous_output.vout},
              {"prevout", nullptr},
              {"scriptsig", btc::hex_encode(in.script_sig.bytes())},
              {"scriptsig_asm", ""},
              {"is_coinbase", coinbase},
              {"sequence", in.sequence}};
    if (!in.witness.empty()) j["witness"] = w;
    vin.push_back(j);
  }
  json vout = json::array();
  for (const btc::TxOut& out : tx.output) {
    json j = {{"scriptpubkey", btc::hex_encode(out.script_pubkey.bytes())},
              {"scriptpubkey_asm", ""},
              {"scriptpubkey_type", script_type(out.script_pubkey)}};
    // Outputs for which script_address yields nothing have no address member at all, rather than a
    // null one.
    if (auto address = script_address(out.script_pubkey, network)) j["scriptpubkey_address"] = *address;
    j["value"] = out.value;
    vout.push_back(j);
  }
  return {{"txid", tx.txid().to_string()},
          {"version", tx.version},
          {"locktime", tx.lock_time},
          {"vin", vin},
          {"vout", vout},
          {"size", tx.total_size()},
          {"weight", tx.weight()},
          {"fee", fee},
          {"status",
           {{"confirmed", true},
            {"block_height", block.height},
            {"block_hash", block.hash.to_string()},
            {"block_time", block.block.header.time}}}};
}

}  // namespace

HttpResponse EsploraEndpoint::handle(const HttpRequest& request) {
  const std::string& t = request.target;
  // The prefix takes 7 characters and the suffix 4, so a size above 11 leaves at least one for the
  // hash. "/block/raw" has 10 and passes both text checks by sharing a slash; without the size
  // check, size() - 11 below would wrap around.
  bool is_block = t.rfind("/block/", 0) == 0 && t.size() > 11 && t.compare(t.size() - 4, 4, "/raw") == 0;
  bool is_tx = t.rfind("/tx/", 0) == 0;
  // Recording comes before the method check, so refused requests are seen too. A path that is
  // neither form is filed under EsploraBlock.
  core_.record_request(is_tx ? HttpEndpoint::EsploraTx : HttpEndpoint::EsploraBlock, request);
  if (request.method != "GET") return HttpResponse{405, "text/plain", "only GET is served"};
  if (is_block) return raw_block(t.substr(7, t.size() - 11));
  if (is_tx) return transaction(t.substr(4));
  return not_found("path");
}

HttpResponse EsploraEndpoint::raw_block(const std::string& hash_text) {
  btc::BlockHash hash;
  try {
    hash = btc::BlockHash::parse(hash_text);
  } catch (const btc::ParseHashError&) {
    return HttpResponse{400, "text/plain", "Invalid hex string"};
  }
  std::optional<BlockRecord> block = core_.block(hash);
  if (!block) return not_found("Block");

  // Taken after the lookup, so a request that ends in 400 or 404 takes no fault.
  std::optional<HttpFault> fault = core_.take_http_fault(HttpEndpoint::EsploraBlock);
  if (fault && fault->reply) return HttpResponse{fault->reply->status, "application/octet-stream", fault->reply->body};
  // The swap comes before the two changes below, so they act on the block that is really sent.
  if (fault && fault->other_block) block = core_.other_block(hash);
  // The lock time is part of the txid, so the Merkle root computed from the transactions no longer
  // matches the header, while the block hash stays the same.
  if (fault && fault->merkle_mismatch) block->block.txdata.back().lock_time += 1;  // the header stays
  platform::codec::Bytes bytes = btc::serialize(block->block);
  if (fault && fault->trailing_byte) bytes.push_back(0);
  return HttpResponse{200, "application/octet-stream", std::string(bytes.begin(), bytes.end())};
}

HttpResponse EsploraEndpoint::transaction(const std::string& txid_text) {
  btc::Txid txid;
  try {
    txid = btc::Txid::parse(txid_text);
  } catch (const btc::ParseHashError&) {
    return HttpResponse{400, "text/plain", "Invalid hex string"};
  }
  auto found = core_.find_tx(txid);
  if (!found) return not_found("Transaction");
  const auto& [block, index] = *found;

  std::optional<HttpFault> fault = core_.take_http_fault(HttpEndpoint::EsploraTx);
  if (fault && fault->reply) return HttpResponse{fault->reply->status, "application/json", fault->reply->body};
  json out = tx_json(block.block.txdata[index], block.fees[index].value_or(0), block, core_.network());
  // Edits run in list order on the finished record, so a later one sees what an earlier one
  // changed.
  if (fault) {
    for (const Edit& edit : fault->edits) apply_json_edit(out, edit);
  }
  return HttpResponse{200, "application/json", out.dump()};
}

}  // namespace quorvel_sim
