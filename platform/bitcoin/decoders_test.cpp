// Every decoder of outside input meets truncated and random bytes with an error, never a crash
// and never an allocation sized by an untrusted count.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "platform/bitcoin/address.hpp"
#include "platform/bitcoin/base58.hpp"
#include "platform/bitcoin/bech32.hpp"
#include "platform/bitcoin/block.hpp"
#include "platform/bitcoin/consensus.hpp"
#include "platform/bitcoin/hashes.hpp"

namespace platform::bitcoin {
namespace {

// A block that covers the encoding's branches: inputs with and without witness data, empty and
// filled scripts, and a header root that fits the transactions.
Block sample_block() {
  Block block;
  block.header.version = 4;
  Transaction coinbase;
  coinbase.input.push_back(TxIn{OutPoint::null(), Script(codec::Bytes{3, 1, 2, 3}), 0xffffffff, {codec::Bytes(32, 0)}});
  coinbase.output.push_back(TxOut{5000, Script::op_return(codec::Bytes(37, 0xd1))});
  Transaction spend;
  // The coinbase must be complete before this point, because its txid is computed from its fields
  // here.
  spend.input.push_back(TxIn{OutPoint{coinbase.txid(), 0}, Script(), 0xfffffffe, {codec::Bytes(71, 1), codec::Bytes(33, 2)}});
  spend.input.push_back(TxIn{OutPoint{coinbase.txid(), 1}, Script(codec::Bytes(106, 4)), 0xffffffff, {}});
  spend.output.push_back(TxOut{1200, Script(codec::Bytes(22, 0))});
  // 300 is above 252, so this script's length takes three bytes and the truncation test also cuts
  // inside a length prefix.
  spend.output.push_back(TxOut{300, Script(codec::Bytes(300, 0x51))});
  spend.lock_time = 100;
  block.txdata = {coinbase, spend};
  block.header.merkle_root = block.compute_merkle_root().root;
  return block;
}

using Decoder = std::function<void(codec::ByteView)>;

// The order matters: the truncation test pairs these entries with its sample encodings by index.
std::vector<std::pair<const char*, Decoder>> decoders() {
  return {
      {"block", [](codec::ByteView b) { deserialize<Block>(b); }},
      {"header", [](codec::ByteView b) { deserialize<BlockHeader>(b); }},
      {"transaction", [](codec::ByteView b) { deserialize<Transaction>(b); }},
      {"output", [](codec::ByteView b) { deserialize<TxOut>(b); }},
      {"outpoint", [](codec::ByteView b) { deserialize<OutPoint>(b); }},
      {"script", [](codec::ByteView b) { deserialize<Script>(b); }},
      {"txid", [](codec::ByteView b) { deserialize<Txid>(b); }},
  };
}

TEST(Decoders, EveryTruncationOfAValidEncodingFails) {
  Block block = sample_block();
  const codec::Bytes full = serialize(block);
  // Needs one entry for each decoder, in the order of decoders(); the loop below indexes this list
  // by the decoder's position.
  const std::vector<std::pair<const char*, codec::Bytes>> encodings = {
      {"block", full},
      {"header", serialize(block.header)},
      {"transaction", serialize(block.txdata[1])},
      {"output", serialize(block.txdata[1].output[1])},
      {"outpoint", serialize(block.txdata[1].input[0].previous_output)},
      {"script", serialize(block.txdata[1].output[1].script_pubkey)},
      {"txid", serialize(block.txdata[1].txid())},
  };
  auto all = decoders();
  for (size_t k = 0; k < all.size(); ++k) {
    const codec::Bytes& enc = encodings[k].second;
    // The uncut encoding has to decode first, which shows that the failures below come from the
    // cut alone.
    EXPECT_NO_THROW(all[k].second(enc)) << all[k].first;
    // Runs from the empty input to one byte short of the whole.
    for (size_t len = 0; len < enc.size(); ++len)
      EXPECT_THROW(all[k].second(codec::ByteView(enc).first(len)), codec::DecodeError)
          << all[k].first << " cut at " << len;
  }
}

TEST(Decoders, RandomAndMutatedBytesFailCleanly) {
  // The seed is fixed and values are reduced with % instead of a library distribution, whose
  // results vary between implementations, so a failing round can be repeated.
  std::mt19937_64 rng(20240531);
  const codec::Bytes block = serialize(sample_block());
  auto all = decoders();
  for (int round = 0; round < 400; ++round) {
    codec::Bytes input;
    // Even rounds use 0 to 299 random bytes, which mostly fail early; odd rounds start from a
    // valid block to get deeper into the decoders.
    if (round % 2 == 0) {
      input.resize(rng() % 300);
      for (auto& b : input) b = static_cast<uint8_t>(rng());
    } else {
      input = block;  // a valid block with a few bytes flipped
      // The mask is 1 to 255, never 0, so each step does change the byte it picks.
      for (int i = 0; i < 3; ++i) input[rng() % input.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    }
    for (auto& [name, decode] : all) {
      // Success is allowed too, since any 32 bytes are a valid txid. Only an exception other than
      // DecodeError, or a crash, fails the test.
      try {
        decode(input);
      } catch (const codec::DecodeError&) {
      }
    }
    std::string text(input.begin(), input.end());
    // The unary plus turns each lambda into a plain function pointer; without it the four closure
    // types would differ and the braced list would have no common type. Base58 input is cut to 80
    // characters.
    for (auto parse : {+[](std::string_view t) { Address::parse(t); },
                       +[](std::string_view t) { base58check_decode(t.substr(0, 80)); },
                       +[](std::string_view t) { bech32_decode(t); },
                       +[](std::string_view t) { Txid::parse(t); }}) {
      try {
        parse(text);
      } catch (const platform::Error&) {
      }
    }
  }
}

TEST(Decoders, HugeCountsAreBoundedByTheInput) {
  // Counts of 2^25 transactions, inputs and witness bytes, with nothing behind them.
  const std::string header = to_consensus_hex(BlockHeader{});
  // 72 digits are 36 bytes, a 32-byte txid and a 4-byte index; then come the script length and the
  // sequence.
  const std::string input = std::string(72, '0') + "00" + "ffffffff";  // null-ish outpoint, empty script
  // fe00000002 is 2^25, exactly kMaxCompactSize, so the limit check lets it pass and decoding must
  // fail for want of input. In the third case 0001 is the segwit marker and flag, followed by one
  // input, no outputs and one witness item of the huge length.
  const std::string cases[] = {
      header + "fe00000002",
      header + "01" + "01000000" + "fe00000002",
      header + "01" + "01000000" + "0001" + "01" + input + "00" + "01" + "fe00000002",
  };
  for (const std::string& hex : cases) EXPECT_THROW(from_consensus_hex<Block>(hex), codec::DecodeError) << hex;
}

}  // namespace
}  // namespace platform::bitcoin
