/*
 * Builds `getblock` replies as JSON text, runs them through `read_getblock_reply`, and compares
 * the result with a hand-written `MainGameData` or an expected `FetchError`. The usual reply has
 * two transactions: a coinbase with the commitment, then one with an entry, the BMM request and
 * the fee. Tests bend one part of it at a time, so a changed bid points to the fee, the request or
 * the previous block hash. The request body and the authorization header are compared as exact
 * strings, the latter with cookie files written to the temporary directory.
 */
#include "lib/game/l1_rpc.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/bitcoin/hex.hpp"
#include "types/test_fixtures.hpp"

namespace halvern::game {
namespace {

using halvern_types::testing::filled32;
using platform::bitcoin::BlockHash;
using platform::bitcoin::hex_encode;
using quorvel_core::entry::Buy;
using quorvel_core::entry::Entry;
using What = FetchError::What;

const BlockHash kAsked(filled32(0x42));
const BlockHash kPrev(filled32(0xaa));
// The commitment and the request both carry this value; `bmm_request` pairs them by it, so giving
// them different values would remove the bid from the replies below.
const auto kHStar = filled32(0x11);

// Only the player varies. The signature is not set, which does no harm here because reading a
// block does not check signatures.
Entry entry(uint8_t player) {
  Entry e{.action = Buy{.round = 1, .keys = 2, .max_price = 5}, .nonce = 1, .expires = 10};
  e.player.fill(player);
  return e;
}

// A 39-byte script: OP_RETURN, the push byte 0x25 (37), four header bytes, slot 0x58 (88) and 32
// bytes of h*. The pushed part is 4 + 1 + 32 = 37, and `bmm_request` insists on the exact total.
Bytes commitment() {
  Bytes s = {0x6a, 0x25, 0xd1, 0x61, 0x73, 0x68, 0x58};
  s.insert(s.end(), kHStar.begin(), kHStar.end());
  return s;
}

// A 70-byte script: OP_RETURN, the push byte 0x44 (68), three header bytes, the slot, h* and the
// previous block. The pushed part is 3 + 1 + 32 + 32 = 68. The hash goes in as its internal bytes,
// not in printed order.
Bytes request(const BlockHash& prev) {
  Bytes s = {0x6a, 0x44, 0x00, 0xbf, 0x00, 0x58};
  s.insert(s.end(), kHStar.begin(), kHStar.end());
  s.insert(s.end(), prev.bytes().begin(), prev.bytes().end());
  return s;
}

// The text goes into the JSON as given, without a check, so tests can also pass things that are
// not hex.
std::string out(const std::string& hex) {
  return R"({"value":0.0,"n":0,"scriptPubKey":{"asm":"","hex":")" + hex + R"(","type":"nulldata"}})";
}

// A transaction with these outputs and, when given, this "fee" member text.
std::string tx(const std::vector<std::string>& outs, const std::string& fee = "") {
  // The fee is pasted in as raw JSON: 0.0001 becomes a number, the same text with its own quotes
  // becomes a string, and an empty argument leaves the member out altogether.
  std::string vout;
  for (const auto& o : outs) vout += (vout.empty() ? "" : ",") + o;
  return R"({"txid":"00","vin":[{"coinbase":"00"}],"vout":[)" + vout + "]" + (fee.empty() ? "" : ",\"fee\":" + fee) +
         "}";
}

// A reply whose result is a block with these transactions: coinbase with the commitment, then
// one transaction with an entry, the BMM request for `prev` and the given fee.
std::string reply_with(const std::string& fee, const std::string& block_extra = "",
                       const BlockHash& request_prev = kPrev) {
  // The fee belongs to the second transaction, the one with the request, and the coinbase has
  // none. A bid can therefore only come out if the index found by `bmm_request` is used to pick
  // the fee.
  const std::string txs = tx({out(hex_encode(commitment()))}) + "," +
                          tx({out(hex_encode(entry(1).script())), out(hex_encode(request(request_prev)))}, fee);
  return R"({"result":{"hash":")" + kAsked.to_string() + R"(","confirmations":1,"previousblockhash":")" +
         kPrev.to_string() + R"(",)" + block_extra + R"("tx":[)" + txs + R"(]},"error":null,"id":0})";
}

// The entry and the count of two stay the same whatever happens to the bid, so comparing the whole
// struct also shows that a bad fee or parent does not disturb them.
MainGameData expected(std::optional<uint64_t> bid) {
  return MainGameData{.n_tx = 2, .entries = {entry(1).encode()}, .bmm_bid = bid};
}

TEST(GetblockRequest, ExactBody) {
  EXPECT_EQ(getblock_request(kAsked),
            R"({"id":0,"jsonrpc":"2.0","method":"getblock","params":[")" + kAsked.to_string() + R"(",3]})");
  EXPECT_EQ(kAsked.to_string().size(), 64u);
}

// Numbers go through `fee_sats`: 0.000000025 coins are 2.5 sats and round to 3, and the integer 1
// gives 100,000,000. A negative fee still yields a bid, of 0, whereas a string, null, an array or
// a missing member yields no bid at all.
TEST(GetblockReply, FeeForms) {
  const std::pair<std::string, std::optional<uint64_t>> cases[] = {
      {"0.0001", 10'000}, {"0.000000025", 3}, {"1", 100'000'000}, {"-1", 0},
      {"\"0.0001\"", std::nullopt}, {"null", std::nullopt}, {"[1]", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [fee, bid] : cases) EXPECT_EQ(read_getblock_reply(reply_with(fee), kAsked), expected(bid)) << fee;
}

TEST(GetblockReply, OddOutputsOnlyShortenTheLists) {
  // An unreadable script is left out but its transaction keeps its place, so the BMM index (and
  // with it the fee) still points at the right transaction.
  const std::string txs =
      tx({out("zz"), out(hex_encode(commitment()))}) + "," +
      tx({out("abc"), R"({"scriptPubKey":{"hex":5}})", R"({"value":1})", R"("x")",
          out(hex_encode(entry(1).script()))}) +
      "," + tx({out(hex_encode(request(kPrev)))}, "0.0002") + "," + R"({"vout":"none"})" + "," + R"(7)";
  const std::string body = R"({"result":{"hash":")" + kAsked.to_string() + R"(","previousblockhash":")" +
                           kPrev.to_string() + R"(","tx":[)" + txs + R"(]},"error":null})";
  // All five elements count towards `n_tx`, even the one whose "vout" is text and the bare 7. The
  // bad "zz" output does not hide the commitment after it, and the request sits at index 2, whose
  // fee of 0.0002 gives 20,000 sats.
  EXPECT_EQ(read_getblock_reply(body, kAsked),
            (MainGameData{.n_tx = 5, .entries = {entry(1).encode()}, .bmm_bid = 20'000}));
}

TEST(GetblockReply, PreviousBlockHash) {
  // Without a readable "previousblockhash" only a request naming the all-zero hash matches.
  auto without_prev = [](const BlockHash& request_prev, const std::string& prev_member) {
    std::string body = reply_with("0.0001", "", request_prev);
    // The member is matched together with its trailing comma, so replacing it with nothing still
    // leaves valid JSON.
    const std::string member = R"("previousblockhash":")" + kPrev.to_string() + R"(",)";
    body.replace(body.find(member), member.size(), prev_member);
    return body;
  };
  EXPECT_EQ(read_getblock_reply(without_prev(BlockHash(), ""), kAsked), expected(10'000));
  // The request names a real parent but the block does not state one, so the bid is lost while the
  // entry is still read.
  EXPECT_EQ(read_getblock_reply(without_prev(kPrev, ""), kAsked), expected(std::nullopt));
  // Text too short for a 32-byte hash, and below a number, are treated like a missing member and
  // do not fail the block.
  EXPECT_EQ(read_getblock_reply(without_prev(BlockHash(), R"("previousblockhash":"abcd",)"), kAsked),
            expected(10'000));
  EXPECT_EQ(read_getblock_reply(without_prev(BlockHash(), R"("previousblockhash":7,)"), kAsked), expected(10'000));
}

TEST(GetblockReply, HashMayBeUpperCase) {
  std::string body = reply_with("0.0001");
  std::string hash = kAsked.to_string();
  std::string upper = hash;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  body.replace(body.find(hash), hash.size(), upper);
  EXPECT_EQ(read_getblock_reply(body, kAsked), expected(10'000));
}

TEST(GetblockReply, Failures) {
  const std::string other_hash = BlockHash(filled32(0x43)).to_string();
  const std::string block = reply_with("0.0001");
  std::string wrong_block = block;
  wrong_block.replace(wrong_block.find(kAsked.to_string()), 64, other_hash);
  std::string no_hash = block;
  // The 74 characters removed are `"hash":` (7), the quoted hash (66) and the comma (1), which
  // keeps the rest valid JSON.
  no_hash.erase(no_hash.find(R"("hash":)"), 8 + 66);

  struct Case {
    const char* name;
    std::string body;
    FetchError::Kind kind;
    std::string text;  // the whole text, or its beginning when it ends in "..."
  };
  const std::string malformed = "L1 source returned a malformed block " + kAsked.to_string() + ": ";
  const std::string rpc = "L1 node RPC `getblock` failed: ";
  // The order of the checks shows in these cases. A non-null error wins over a usable result, and
  // its object is printed compactly, without the space after the comma. `[1,2]` is valid JSON, so
  // it is Malformed and not Rpc; having neither "tx" nor "hash", it reports the missing list,
  // which is thus checked before the hash.
  const Case cases[] = {
      {"error object with a block",
       R"({"result":{"hash":")" + kAsked.to_string() +
           R"(","tx":[]},"error":{"code":-5, "message":"Block not found"},"id":0})",
       FetchError::Kind::Rpc, rpc + R"({"code":-5,"message":"Block not found"})"},
      {"error text", R"({"result":null,"error":"nope"})", FetchError::Kind::Rpc, rpc + R"("nope")"},
      {"not JSON", "<html>", FetchError::Kind::Rpc, rpc + "Failed to read JSON: ..."},
      {"trailing characters", block + "x", FetchError::Kind::Rpc, rpc + "Failed to read JSON: ..."},
      {"cut short", block.substr(0, block.size() / 2), FetchError::Kind::Rpc, rpc + "Failed to read JSON: ..."},
      {"no result", R"({"error":null,"id":0})", FetchError::Kind::Malformed, malformed + "no transaction list"},
      {"no tx", R"({"result":{"hash":")" + kAsked.to_string() + R"("},"error":null})", FetchError::Kind::Malformed,
       malformed + "no transaction list"},
      {"tx not an array", R"({"result":{"hash":")" + kAsked.to_string() + R"(","tx":{}},"error":null})",
       FetchError::Kind::Malformed, malformed + "no transaction list"},
      {"not an object", "[1,2]", FetchError::Kind::Malformed, malformed + "no transaction list"},
      {"another block", wrong_block, FetchError::Kind::Malformed, malformed + "not the block asked for"},
      {"no hash", no_hash, FetchError::Kind::Malformed, malformed + "not the block asked for"},
  };
  for (const Case& c : cases) {
    try {
      read_getblock_reply(c.body, kAsked);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const FetchError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.name;
      if (c.text.ends_with("...")) {
        // Drops the three dots and compares the beginning only, since the rest is the JSON
        // parser's own wording.
        EXPECT_TRUE(std::string(e.what()).starts_with(c.text.substr(0, c.text.size() - 3))) << c.name << ": " << e.what();
      } else {
        EXPECT_EQ(e.what(), c.text) << c.name;
      }
    }
  }
}

// Process id and counter make the name unique among test processes running at once and among files
// within one process.
class TempFile {
 public:
  explicit TempFile(const std::string& text)
      : path_(std::filesystem::temp_directory_path() /
              ("quorvel-cookie-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++))) {
    // The stream is a temporary, so the text is flushed and the file closed when the statement
    // ends, before a test reads it. Binary mode keeps line ends as written.
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~TempFile() { std::filesystem::remove(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

TEST(L1Authorization, CredentialSources) {
  Config config;
  EXPECT_EQ(l1_authorization(config), "Basic ");
  config.l1_rpc_userpass = "user:password";
  EXPECT_EQ(l1_authorization(config), "Basic dXNlcjpwYXNzd29yZA==");
  // Only the ends are trimmed: a space, a tab, CR and LF go, and the two bytes `ab` encode to
  // `YWI=`.
  config.l1_rpc_userpass = " \tab\r\n";
  EXPECT_EQ(l1_authorization(config), "Basic YWI=");
  config.l1_rpc_userpass = "a";
  EXPECT_EQ(l1_authorization(config), "Basic YQ==");

  // The cookie file wins over user:password, is read at every call and used trimmed.
  TempFile cookie("__cookie__:secret\n");
  config.l1_rpc_cookie = cookie.path();
  EXPECT_EQ(l1_authorization(config), "Basic X19jb29raWVfXzpzZWNyZXQ=");
  std::ofstream(cookie.path(), std::ios::binary) << "__cookie__:other";
  EXPECT_EQ(l1_authorization(config), "Basic X19jb29raWVfXzpvdGhlcg==");
}

// Covers a path that does not exist and one that is a directory. A configured user:password is no
// fallback once a cookie path is set: the call fails instead of sending other credentials.
TEST(L1Authorization, UnreadableCookie) {
  Config config;
  config.l1_rpc_userpass = "user:password";
  for (const std::filesystem::path& path :
       {std::filesystem::temp_directory_path() / "quorvel-no-such-cookie", std::filesystem::temp_directory_path()}) {
    config.l1_rpc_cookie = path;
    try {
      l1_authorization(config);
      ADD_FAILURE() << path << ": no error";
    } catch (const FetchError& e) {
      EXPECT_EQ(e.kind(), FetchError::Kind::Cookie);
      EXPECT_EQ(e.cookie_path(), path);
      // The message ends with the file system's own text after its last ": ". The rendered chain
      // adds the cause once more, so that text is expected twice.
      const std::string text = e.what();
      EXPECT_TRUE(text.starts_with("cannot read the L1 node's cookie file " + path.string() + ": ")) << text;
      // The file system's error is the cause.
      EXPECT_EQ(platform::render_chain(e), text + ": " + text.substr(text.rfind(": ") + 2));
      // The configured password must not turn up in an error message, which may end up in logs.
      EXPECT_EQ(text.find("password"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace halvern::game
