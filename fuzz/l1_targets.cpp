// The answers of the L1 block sources: an L1 node's `getblock` reply, and an Esplora server's
// raw block and transaction record. They may refuse what they read but must not fail
// otherwise; a raw block accepted is exactly the bytes received.
#include "fuzz/samples.hpp"
#include "fuzz/target.hpp"
#include "lib/game/esplora.hpp"
#include "lib/game/fetch_error.hpp"
#include "lib/game/l1_rpc.hpp"
#include "platform/bitcoin/hex.hpp"
#include "platform/json/json.hpp"
#include "quorvel-core/entry.hpp"

namespace quorvel_fuzz {
namespace {

using platform::codec::ByteView;
using platform::codec::Bytes;
namespace bc = platform::bitcoin;
namespace game = halvern::game;

// The block every reply is read for; the seeds name it.
const bc::BlockHash kAsked(filled32(0x11));
const bc::BlockHash kPrev(filled32(0x22));


void getblock_reply(ByteView input) {
  try {
    (void)game::read_getblock_reply(as_text(input), kAsked);
  } catch (const game::FetchError&) {
  }
}

// The L1 scripts of a block as the game reads them, as the Esplora fetch builds them.
game::ScriptLists scripts_of(const bc::Block& block) {
  game::ScriptLists lists;
  for (const bc::Transaction& tx : block.txdata) {
    auto& scripts = lists.emplace_back();
    for (const bc::TxOut& out : tx.output) scripts.push_back(out.script_pubkey.bytes());
  }
  return lists;
}

// The block asked for is the one the input's header names, so that the transactions are
// checked against it.
void raw_block(ByteView input) {
  bc::BlockHash asked;
  try {
    platform::codec::Reader r(input);
    asked = bc::BlockHeader::decode(r).block_hash();
  } catch (const platform::codec::DecodeError&) {
  }
  bc::Block block;
  try {
    block = game::read_raw_block(input, asked);
  } catch (const game::FetchError&) {
    return;
  }
  Bytes again;
  platform::codec::VectorSink sink(again);
  platform::codec::Writer w(sink);
  block.encode(w);
  if (!std::equal(again.begin(), again.end(), input.begin(), input.end()))
    throw Finding("the raw block accepted writes back to other bytes");
  const game::ScriptLists lists = scripts_of(block);
  (void)game::game_data(lists);
  (void)game::bmm_request(lists, block.header.prev_blockhash);
}

void tx_fee(ByteView input) {
  try {
    (void)game::read_tx_fee(as_text(input));
  } catch (const platform::json::Error&) {
  }
}

// Output scripts that the game looks for: a slot-88 commitment in the coinbase, a BMM request
// naming it and `kPrev`, and a game entry.
Bytes commitment() {
  Bytes s = {0x6a, 0x25, 0xd1, 0x61, 0x73, 0x68, 0x58};
  const auto h = filled32(0x33);
  s.insert(s.end(), h.begin(), h.end());
  return s;
}
Bytes bmm_request() {
  Bytes s = {0x6a, 0x44, 0x00, 0xbf, 0x00, 0x58};
  const auto h = filled32(0x33);
  s.insert(s.end(), h.begin(), h.end());
  s.insert(s.end(), kPrev.bytes().begin(), kPrev.bytes().end());
  return s;
}
Bytes entry_script() {
  quorvel_core::entry::Entry e{.action = quorvel_core::entry::Buy{.round = 1, .keys = 2, .max_price = 3},
                               .nonce = 4, .expires = 5};
  e.player.fill(6);
  return e.script();
}

bc::Block sample_bmm_block() {
  bc::Block b;
  b.header.version = 4;
  b.header.prev_blockhash = kPrev;
  b.header.bits = 0x207fffff;
  bc::Transaction coinbase, spend;
  coinbase.input = {bc::TxIn{}};
  coinbase.output = {bc::TxOut{5000, bc::Script(commitment())}};
  spend.input = {bc::TxIn{}};
  spend.output = {bc::TxOut{0, bc::Script(entry_script())}, bc::TxOut{0, bc::Script(bmm_request())}};
  b.txdata = {coinbase, spend};
  b.header.merkle_root = b.compute_merkle_root().root;
  return b;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string vout(const Bytes& script) {
  return R"({"value":0.0,"scriptPubKey":{"hex":")" + bc::hex_encode(script) + R"("}})";
}

}  // namespace

std::span<const Target> l1_targets() {
  static const Target table[] = {
      {"l1_getblock_reply", &getblock_reply,
       [] {
         return std::vector<Bytes>{
             text(R"({"result":{"hash":")" + kAsked.to_string() + R"(","previousblockhash":")" +
                  kPrev.to_string() + R"(","tx":[{"vout":[)" + vout(commitment()) + R"(]},{"fee":0.0002,"vout":[)" +
                  vout(entry_script()) + "," + vout(bmm_request()) + R"(]}]},"error":null,"id":0})"),
             text(R"({"result":null,"error":{"code":-5,"message":"Block not found"},"id":0})")};
       }},
      {"esplora_raw_block", &raw_block,
       [] {
         Bytes out;
         platform::codec::VectorSink sink(out);
         platform::codec::Writer w(sink);
         sample_bmm_block().encode(w);
         return std::vector<Bytes>{out};
       }},
      {"esplora_tx_fee", &tx_fee,
       [] { return std::vector<Bytes>{text(R"({"txid":"00","fee":1234,"status":{"confirmed":true}})"), text("[]")}; }},
  };
  return table;
}

}  // namespace quorvel_fuzz
