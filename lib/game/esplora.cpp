/*
 * Reads one L1 block over HTTP and turns it into game data. `fetch_esplora` downloads the raw
 * block, has `read_raw_block` check it against the requested hash, and searches the output scripts
 * for game entries and a BMM request. Only when a request is found does a second download follow,
 * for the fee that becomes the bid. HTTP and JSON errors are rethrown as FetchError with the path
 * that failed.
 */
#include "lib/game/esplora.hpp"

#include "lib/game/fetch.hpp"
#include "platform/http/http.hpp"
#include "platform/json/json.hpp"

namespace halvern::game {

namespace http = platform::http;

using platform::bitcoin::Block;
using platform::bitcoin::BlockHash;

Block read_raw_block(platform::codec::ByteView body, const BlockHash& asked) {
  Block block;
  try {
    platform::codec::Reader r(body);
    block = Block::decode(r);
    if (!r.empty()) throw FetchError::malformed(asked, FetchError::What::NotABlock);
  } catch (const platform::codec::DecodeError&) {
    throw FetchError::malformed(asked, FetchError::What::NotABlock);
  }
  // The block hash covers only the header, so the merkle check below is needed to tie the
  // transactions to it.
  if (block.block_hash() != asked) throw FetchError::malformed(asked, FetchError::What::NotTheBlockAskedFor);
  if (!block.check_merkle_root()) throw FetchError::malformed(asked, FetchError::What::MerkleMismatch);
  return block;
}

std::optional<uint64_t> read_tx_fee(std::string_view body) {
  using platform::json::Token;
  platform::json::Reader r(body);
  std::optional<uint64_t> fee;
  if (r.peek() != Token::BeginObject) {
    r.skip_value();
  } else {
    r.next();
    while (r.peek() != Token::EndObject) {
      r.next();
      if (r.string() != "fee") {
        r.skip_value();
        continue;
      }
      // A repeated key replaces the earlier one even when its value is unusable: a fee of 5
      // followed by a fee of "x" gives nothing.
      fee.reset();
      const Token t = r.peek();
      // `next` would consume only the opening bracket, so a nested value has to be skipped whole.
      if (t == Token::BeginObject || t == Token::BeginArray) {
        r.skip_value();
      } else if (r.next() == Token::Unsigned) {
        fee = r.unsigned_value();
      }
    }
    r.next();
  }
  r.finish();
  return fee;
}

std::string_view esplora_base(std::string_view url) noexcept {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return url;
}

MainGameData fetch_esplora(const Config& config, const BlockHash& hash, const FetchLimits& limits) {
  // Copied into a string because `value_or` returns a temporary that dies with this statement; a
  // view kept on it would dangle.
  const std::string base(esplora_base(config.l1_esplora_url.value_or("")));
  auto get = [&](const std::string& path) {
    try {
      http::Request request;
      request.url = base + path;
      request.timeout = limits.timeout;
      request.max_body = limits.esplora_body_max;
      return http::perform(request);
    } catch (const http::Error& e) {
      throw FetchError::esplora(path, platform::render_chain(e));
    }
  };

  // A body cut at the cap is decoded as it is, so it fails as "not a block".
  const http::Response raw = get("/block/" + hash.to_string() + "/raw");
  const Block block = read_raw_block(raw.body, hash);

  ScriptLists lists;
  lists.reserve(block.txdata.size());
  for (const auto& tx : block.txdata) {
    auto& scripts = lists.emplace_back();
    scripts.reserve(tx.output.size());
    for (const auto& out : tx.output) scripts.push_back(out.script_pubkey.bytes());
  }

  MainGameData data;
  data.n_tx = static_cast<uint32_t>(block.txdata.size());
  data.entries = game_data(lists);
  // `lists` has one entry per transaction in block order, so the index also addresses
  // `block.txdata`.
  if (auto index = bmm_request(lists, block.header.prev_blockhash)) {
    const std::string path = "/tx/" + block.txdata[*index].txid().to_string();
    const http::Response record = get(path);
    // A record without a usable fee is no error; `bmm_bid` is then empty.
    try {
      data.bmm_bid =
          read_tx_fee(std::string_view(reinterpret_cast<const char*>(record.body.data()), record.body.size()));
    } catch (const platform::json::Error& e) {
      throw FetchError::esplora(path, std::string("Failed to read JSON: ") + e.what());
    }
  }
  return data;
}

}  // namespace halvern::game
