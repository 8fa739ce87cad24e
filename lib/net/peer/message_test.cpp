/*
 * Pins what peer messages look like on the wire and in logs, so a change of layout shows up as a
 * failing literal. A frame is four magic bytes and then a body that starts with a u32
 * little-endian variant index. The encode functions used here write the magic first, except
 * encode_response_body, while the decode functions take the body alone, so the tests cut four
 * bytes before decoding a whole frame. Later tests cover decoder errors, read limits, the hash
 * that identifies a request, and debug text.
 */
#include "lib/net/peer/message.hpp"
#include "platform/record/debug.hpp"

#include <gtest/gtest.h>

#include <random>

#include "lib/archive/test_support.hpp"
#include "platform/blake3/blake3.hpp"
#include "platform/frost/frost.hpp"
#include "platform/record/storage.hpp"
#include "types/test_fixtures.hpp"

namespace halvern::net::peer {
namespace {

using halvern_types::testing::check_storage_decoder;
using halvern_types::testing::filled32;
using halvern_types::testing::hex;
using halvern_types::testing::repeat;
using halvern_types::testing::unhex;
using platform::codec::DecodeError;

const uint32_t kMainnet = network_magic(halvern_types::Network::Mainnet);

// The height has four different bytes and the work two, so a wrong byte order cannot pass: the
// height 0x01020304 goes out as 04030201, the work 0x0102 as thirty zeros and then 0102.
PeerState state_with_tip() {
  TipInfo info;
  info.block_height = 0x01020304;
  info.tip.block_hash = BlockHash(filled32(0xAB));
  info.tip.main_block_hash = platform::bitcoin::BlockHash(filled32(0xCD));
  info.total_work = Work(0x0102);
  return PeerState{info, {0, 18, 6}};
}

// A transaction with one real authorization (a default one would not decode).
AuthorizedTransaction sample_transaction(uint64_t value) {
  // Static, so one key serves each call in a process. It is generated at run time, so no fixed hex
  // can be written for an encoded sample. The signature covers the single byte 1 and not the
  // transaction.
  static const platform::frost::SigningKey key = platform::frost::SigningKey::generate();
  const halvern_types::authorization::Authorization auth{key.verifying_key(), platform::frost::sign(key, Bytes{1})};
  return AuthorizedTransaction{archive::testing::transaction(value), {auth}};
}

Block sample_block() {
  return Block{archive::testing::side_header(BlockHash(filled32(1)), platform::bitcoin::BlockHash(filled32(2)), 7),
               archive::testing::body({5, 6}, 3)};
}

TEST(WireMagic, QrvlWithNetworkBitAtPosition29) {
  EXPECT_EQ(hex(magic_bytes(kMainnet)), "5152564c");
  // Regtest differs in one bit: 0x4c becomes 0x6c, which sets 0x20, bit 5 of the fourth byte.
  // Counting each byte from its lowest bit gives position 3 * 8 + 5 = 29.
  EXPECT_EQ(hex(magic_bytes(network_magic(halvern_types::Network::Regtest))), "5152566c");
}

TEST(WireEncoding, HeartbeatGoldenBytes) {
  const PeerState no_tip{std::nullopt, {0, 18, 6}};
  EXPECT_EQ(hex(encode_heartbeat(kMainnet, no_tip)),
            "5152564c" "00000000" "00" "0000000000000000" "1200000000000000" "0600000000000000");

  const Bytes with_tip = encode_heartbeat(kMainnet, state_with_tip());
  // 4 bytes of magic, 4 of index and 141 of state: 1 + 4 + 32 + 40 + 40 + 24.
  ASSERT_EQ(with_tip.size(), 149u);
  EXPECT_EQ(hex(with_tip),
            "5152564c" "00000000" "01" "04030201" + repeat("ab", 32) + "2000000000000000" + repeat("cd", 32) +
                "2000000000000000" + repeat("00", 30) + "0102" +
                "0000000000000000" "1200000000000000" "0600000000000000");
}

TEST(WireEncoding, RequestGoldenBytes) {
  // The ancestor and height are local to the sender, so the frame must end after the block hash,
  // at 4 + 4 + 32 = 40 bytes.
  const Request get_block = GetBlockRequest{.block_hash = BlockHash(filled32(0x11)),
                                            .ancestor = BlockHash(filled32(9)),
                                            .height = 3};
  EXPECT_EQ(hex(encode_request(kMainnet, get_block)), "5152564c" "01000000" + repeat("11", 32));

  // An empty start set still writes its u64 count of zero; without it a decoder would take the
  // first bytes of end for the count.
  const Request empty_start = GetHeadersRequest{.start = {}, .end = BlockHash(filled32(0x22)), .height = 0};
  EXPECT_EQ(hex(encode_request(kMainnet, empty_start)),
            "5152564c" "02000000" "0000000000000000" + repeat("22", 32));

  // Start is given as 33, 01 and written as 01, 33: the members go out in ascending order, so the
  // bytes do not depend on how a caller listed them.
  const Request two_starts =
      GetHeadersRequest{.start = {BlockHash(filled32(0x33)), BlockHash(filled32(0x01))}, .end = BlockHash(filled32(0x22))};
  EXPECT_EQ(hex(encode_request(kMainnet, two_starts)),
            "5152564c" "02000000" "0200000000000000" + repeat("01", 32) + repeat("33", 32) + repeat("22", 32));

  const AuthorizedTransaction tx = sample_transaction(5);
  const Bytes pushed = encode_request(kMainnet, PushTransactionRequest{tx});
  // Only the eight bytes of magic and index are fixed here. The rest is compared with the
  // transaction's own record encoding, which follows directly with no length before it.
  EXPECT_EQ(hex(Bytes(pushed.begin(), pushed.begin() + 8)), "5152564c" "03000000");
  EXPECT_EQ(Bytes(pushed.begin() + 8, pushed.end()), platform::record::to_bytes(tx));
}

TEST(WireEncoding, ResponseGoldenBytes) {
  EXPECT_EQ(hex(encode_response(kMainnet, NoBlock{BlockHash(filled32(0x44))})), "5152564c" "02000000" + repeat("44", 32));
  EXPECT_EQ(hex(encode_response(kMainnet, TransactionRejected{Txid(filled32(0x55))})),
            "5152564c" "05000000" + repeat("55", 32));
  EXPECT_EQ(hex(encode_response_body(Headers{})), "01000000" "0000000000000000");
}

TEST(WireDecoding, LocalOnlyFieldsArriveAbsent) {
  // All four optional fields are filled in for sending, yet the decoded request must equal one
  // that holds just the block hash. Code handling a peer's request therefore cannot count on a
  // height or an ancestor.
  const Bytes bytes = encode_request(kMainnet, GetBlockRequest{.block_hash = BlockHash(filled32(7)),
                                                               .descendant_tip = halvern_types::Tip{},
                                                               .ancestor = BlockHash(filled32(8)),
                                                               .peer_state_id = PeerStateId(state_with_tip()),
                                                               .height = 9});
  const RequestMessage got = decode_request(ByteView(bytes).subspan(4));
  EXPECT_EQ(got, RequestMessage(GetBlockRequest{.block_hash = BlockHash(filled32(7))}));
}

TEST(WireDecoding, RoundTripsEveryVariantAndIgnoresTrailingBytes) {
  const std::vector<RequestMessage> requests = {
      Heartbeat{state_with_tip()},
      Heartbeat{PeerState{std::nullopt, {1, 2, 3}}},
      GetBlockRequest{.block_hash = BlockHash(filled32(1))},
      GetHeadersRequest{.start = {BlockHash(filled32(1)), BlockHash(filled32(2))}, .end = BlockHash(filled32(3))},
      PushTransactionRequest{sample_transaction(9)},
  };
  for (const RequestMessage& m : requests) {
    Bytes bytes = platform::record::to_bytes(m);
    // Decoding stops where the message ends, so the extra bytes must not change the result or
    // raise an error. to_bytes writes no magic, so nothing is cut off the front here.
    bytes.insert(bytes.end(), {0xFF, 0x00, 0x01});
    EXPECT_EQ(decode_request(bytes), m) << platform::record::debug_string(m);
  }
  const std::vector<ResponseMessage> responses = {
      sample_block(),
      Headers{{sample_block().header, archive::testing::side_header(std::nullopt, {}, 1)}},
      NoBlock{BlockHash(filled32(4))},
      NoHeader{BlockHash(filled32(5))},
      TransactionAccepted{Txid(filled32(6))},
      TransactionRejected{Txid(filled32(7))},
  };
  for (const ResponseMessage& m : responses) {
    Bytes bytes = encode_response(kMainnet, m);
    bytes.push_back(0x42);
    EXPECT_EQ(decode_response(ByteView(bytes).subspan(4)), m) << platform::record::debug_string(m);
  }
}

// The decoder's own text for `body` read as a request or response.
template <class F>
std::string failure(F decode, const Bytes& body) {
  try {
    // Just DecodeError is turned into text; another exception leaves this function and fails the
    // test.
    decode(body);
  } catch (const DecodeError& e) {
    return e.text();
  }
  return "no error";
}

TEST(WireDecoding, RefusesBadVariantsTagsAndLengths) {
  const std::string version = repeat("00", 24);
  // A heartbeat body up to the tip's block hash: index 0, option tag 1, height 7, hash. The cases
  // continue it with a length for the mainchain hash and, in one, for the work.
  const std::string tip_head = "00000000" "01" "07000000" + repeat("ab", 32);
  struct Case {
    bool request;
    std::string body;
    std::string error;
  };
  // Unless a case tests the end of input, enough bytes follow the bad value that the decoder
  // cannot run out first. The length 1f, which is 31, is followed by 104 bytes, so the text has to
  // name the length. The all-ones request count is followed by 64 bytes, which hold two hashes;
  // the third read meets the end.
  const Case cases[] = {
      {true, "04000000" + repeat("00", 40), "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {false, "06000000" + repeat("00", 40), "invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {true, "00000000" "02" + version, "tag for enum is not valid, found 2"},
      {true, tip_head + "1f00000000000000" + repeat("cd", 80) + version, "invalid length 31, expected 32 bytes"},
      {true, tip_head + "2000000000000000" + repeat("cd", 32) + "2100000000000000" + repeat("00", 80),
       "invalid length 33, expected 32 bytes"},
      {true, "01000000" + repeat("11", 31), "io error: unexpected end of file"},
      // Counts far beyond the input fail at its end and reserve nothing.
      {true, "02000000" "ffffffffffffffff" + repeat("11", 64), "io error: unexpected end of file"},
      {false, "01000000" "ffffffffffffffff" + repeat("11", 16), "io error: unexpected end of file"},
      {true, "", "io error: unexpected end of file"},
  };
  for (const Case& c : cases) {
    const Bytes body = unhex(c.body);
    if (c.request)
      EXPECT_EQ(failure(decode_request, body), c.error) << c.body;
    else
      EXPECT_EQ(failure(decode_response, body), c.error) << c.body;
  }
}

TEST(WireDecoding, HostileBytesNeverCrashTheDecoders) {
  // The fixed seed gives the generator the same sequence on each run, though the signing key in
  // sample_transaction is still generated anew per process.
  std::mt19937_64 rng(18);
  check_storage_decoder(RequestMessage(Heartbeat{state_with_tip()}), rng);
  check_storage_decoder(RequestMessage(GetHeadersRequest{.start = {BlockHash(filled32(1))}, .end = BlockHash(filled32(3))}),
                        rng);
  check_storage_decoder(RequestMessage(PushTransactionRequest{sample_transaction(9)}), rng);
  check_storage_decoder(ResponseMessage(sample_block()), rng);
  check_storage_decoder(ResponseMessage(Headers{{sample_block().header, sample_block().header}}), rng);
}

TEST(RequestLimits, ReadResponseLimitPerKind) {
  // The expected values follow 2048 bytes per header for height + 1 headers: 32 * 2048 = 65536 at
  // height 31. At 131'071 the product is exactly 256 MiB, the cap.
  auto headers = [](uint32_t height) { return Request(GetHeadersRequest{.height = height}).read_response_limit(); };
  EXPECT_EQ(headers(0), 2048u);
  EXPECT_EQ(headers(31), 65536u);
  EXPECT_EQ(headers(131'071), uint64_t{256} << 20);
  // A claimed height near 2^32 would wrap in 32 bits; it is clamped instead.
  EXPECT_EQ(headers(UINT32_MAX), uint64_t{256} << 20);

  // The expected values are twice a size that grows with height, plus 4096. Heights 25'919 and
  // 25'920 sit on the two sides of a step, from 10'206'024 to 10'614'265, so an off-by-one in the
  // height would fail here.
  auto block = [](uint32_t height) { return Request(GetBlockRequest{.height = height}).read_response_limit(); };
  EXPECT_EQ(block(0), 2 * 8'388'608u + 4096);
  EXPECT_EQ(block(25'919), 2 * 10'206'024u + 4096);
  EXPECT_EQ(block(25'920), 2 * 10'614'265u + 4096);
  EXPECT_EQ(block(600'000), 2 * 931'135'488u + 4096);

  EXPECT_EQ(Request(PushTransactionRequest{}).read_response_limit(), 256u);
}

TEST(RequestLimits, OutboundRequestWithoutHeightIsABrokenInvariant) {
  // An absent height is not read as zero: height 0 gives headers a limit of 2048, while no height
  // throws. Set the height on these two kinds before asking for the limit.
  EXPECT_THROW(Request(GetHeadersRequest{}).read_response_limit(), platform::Fatal);
  EXPECT_THROW(Request(GetBlockRequest{}).read_response_limit(), platform::Fatal);
}

TEST(RequestIdentity, CoversWireFieldsOnly) {
  const BlockHash a(filled32(1)), b(filled32(2)), c(filled32(3));
  GetHeadersRequest first{.start = {a, b, c}, .end = c, .height = 5};
  GetHeadersRequest permuted;
  // The same set as first.start, in another order and with a repeated; the set drops the repeat,
  // so neither order nor duplicates change the identity. The height and peer state id differ too
  // and must not count.
  for (const BlockHash& h : {c, a, b, a}) permuted.start.insert(h);
  permuted.end = c;
  permuted.peer_state_id = PeerStateId(state_with_tip());
  EXPECT_EQ(Request(first).hash(), Request(permuted).hash());

  // The canonical layout: tag, u32 count, members ascending, end.
  platform::blake3::Hasher expected;
  // The hashed layout is not the wire layout: headers get the one-byte tag 01 and a u32 count,
  // whereas the frame has index 2 and a u64 count. The hash 03 comes twice because c is both the
  // highest start and the end.
  const Bytes preimage = unhex("01" "03000000" + repeat("01", 32) + repeat("02", 32) + repeat("03", 32) + repeat("03", 32));
  expected.update(preimage);
  EXPECT_EQ(Request(first).hash(), expected.finalize());

  const Request block_a = GetBlockRequest{.block_hash = a};
  const Request block_a_local = GetBlockRequest{
      .block_hash = a, .descendant_tip = halvern_types::Tip{}, .ancestor = b, .peer_state_id = PeerStateId(), .height = 7};
  EXPECT_EQ(block_a.hash(), block_a_local.hash());
  EXPECT_NE(block_a.hash(), Request(GetBlockRequest{.block_hash = b}).hash());
  // Same 32 bytes under another kind is another request.
  EXPECT_NE(block_a.hash(), Request(GetHeadersRequest{.end = a}).hash());
  EXPECT_NE(Request(PushTransactionRequest{sample_transaction(1)}).hash(),
            Request(PushTransactionRequest{sample_transaction(2)}).hash());
}

TEST(MessageDebug, LogForms) {
  EXPECT_EQ(platform::record::debug_string(ResponseMessage(NoBlock{BlockHash(filled32(0xAB))})),
            "NoBlock { block_hash: " + repeat("ab", 32) + " }");
  EXPECT_EQ(platform::record::debug_string(ResponseMessage(TransactionAccepted{Txid(filled32(1))})),
            "TransactionAccepted(" + repeat("01", 32) + ")");
  // The headers differ in their last argument, which exposes a wrong pick: a list of three shows
  // the first and last with .. between, so h2 must be missing from the text.
  const Header h1 = archive::testing::side_header(std::nullopt, {}, 1);
  const Header h2 = archive::testing::side_header(std::nullopt, {}, 2);
  const Header h3 = archive::testing::side_header(std::nullopt, {}, 3);
  EXPECT_EQ(fmt_headers({}), "[]");
  EXPECT_EQ(fmt_headers({h1}), "[" + platform::record::debug_string(h1) + "]");
  EXPECT_EQ(fmt_headers({h1, h2, h3}), "[" + platform::record::debug_string(h1) + ", .., " + platform::record::debug_string(h3) + "]");
  EXPECT_EQ(platform::record::debug_string(
                Request(GetHeadersRequest{.start = {BlockHash(filled32(1))}, .end = BlockHash(filled32(2)), .height = 4})),
            "GetHeaders(GetHeadersRequest { start: {" + repeat("01", 32) + "}, end: " + repeat("02", 32) +
                ", height: Some(4), peer_state_id: None })");
}

// One sample of every request, response and state, with its whole debug text.
TEST(MessageDebug, EveryVariantWalksItsFields) {
  const std::string version = "Version { major: 0, minor: 18, patch: 6 }";
  // The numbers of state_with_tip in decimal: 0x01020304 is 16909060 and 0x0102 is 258.
  const std::string tip_info = "TipInfo { block_height: 16909060, tip: Tip { block_hash: " + repeat("ab", 32) +
                               ", main_block_hash: " + repeat("cd", 32) + " }, total_work: 258 }";
  const std::string hash11 = repeat("11", 32);
  const PeerStateId id(filled32(0x5E));
  const std::string zeros = repeat("00", 32);
  // Producer and game_hash print as decimal arrays and not as hex: 31 times "0, " and a last 0
  // make 32 elements.
  const std::string zero_array = "[" + repeat("0, ", 31) + "0]";
  const std::string header = "Header { merkle_root: " + zeros + ", prev_side_hash: None, prev_main_hash: " + zeros +
                             ", roots: [], producer: " + zero_array + ", game_hash: " + zero_array + " }";
  struct Case {
    std::string got;
    std::string expected;
  };
  // Field order in the text is not the same for both requests: GetBlockRequest ends with height,
  // GetHeadersRequest with peer_state_id. Local fields that are not set still print, as None.
  const Case cases[] = {
      // States.
      {platform::record::debug_string(PeerState{std::nullopt, {0, 18, 6}}),
       "PeerState { tip_info: None, version: " + version + " }"},
      {platform::record::debug_string(state_with_tip()),
       "PeerState { tip_info: Some(" + tip_info + "), version: " + version + " }"},
      {platform::record::debug_string(id), "\"" + repeat("5e", 32) + "\""},
      // Requests, as sent with every local field and as a peer's message.
      {platform::record::debug_string(Request(GetBlockRequest{.block_hash = BlockHash(filled32(0x11)),
                                                              .descendant_tip = state_with_tip().tip_info->tip,
                                                              .ancestor = BlockHash(filled32(0x09)),
                                                              .peer_state_id = id,
                                                              .height = 3})),
       "GetBlock(GetBlockRequest { block_hash: " + hash11 + ", descendant_tip: Some(Tip { block_hash: " +
           repeat("ab", 32) + ", main_block_hash: " + repeat("cd", 32) + " }), ancestor: Some(" + repeat("09", 32) +
           "), peer_state_id: Some(\"" + repeat("5e", 32) + "\"), height: Some(3) })"},
      {platform::record::debug_string(RequestMessage(GetBlockRequest{.block_hash = BlockHash(filled32(0x11))})),
       "GetBlock(GetBlockRequest { block_hash: " + hash11 +
           ", descendant_tip: None, ancestor: None, peer_state_id: None, height: None })"},
      {platform::record::debug_string(RequestMessage(
           GetHeadersRequest{.start = {BlockHash(filled32(0x22)), BlockHash(filled32(0x11))}, .end = BlockHash(filled32(3))})),
       "GetHeaders(GetHeadersRequest { start: {" + hash11 + ", " + repeat("22", 32) + "}, end: " + repeat("03", 32) +
           ", height: None, peer_state_id: None })"},
      {platform::record::debug_string(RequestMessage(GetHeadersRequest{})),
       "GetHeaders(GetHeadersRequest { start: {}, end: " + repeat("00", 32) + ", height: None, peer_state_id: None })"},
      {platform::record::debug_string(Request(PushTransactionRequest{})),
       "PushTransaction(PushTransactionRequest { transaction: Authorized { transaction: Transaction { inputs: "
       "Inputs([]), proof: Proof { targets: [], hashes: [] }, outputs: Outputs([]) }, authorizations: [] } })"},
      {platform::record::debug_string(RequestMessage(Heartbeat{state_with_tip()})),
       "Heartbeat(Heartbeat(PeerState { tip_info: Some(" + tip_info + "), version: " + version + " }))"},
      // Responses.
      {platform::record::debug_string(ResponseMessage(Block{})),
       "Block(Block { header: " + header +
           ", body: Body { coinbase: Coinbase { memo: [], outputs: Outputs([]) }, transactions: [], authorizations: [] } })"},
      {platform::record::debug_string(ResponseMessage(Headers{})), "Headers([])"},
      {platform::record::debug_string(ResponseMessage(Headers{{Header{}}})), "Headers([" + header + "])"},
      {platform::record::debug_string(ResponseMessage(Headers{{Header{}, Header{}, Header{}}})),
       "Headers([" + header + ", .., " + header + "])"},
      {platform::record::debug_string(ResponseMessage(NoHeader{BlockHash(filled32(0x11))})),
       "NoHeader { block_hash: " + hash11 + " }"},
      {platform::record::debug_string(ResponseMessage(TransactionRejected{Txid(filled32(0x11))})),
       "TransactionRejected(" + hash11 + ")"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

}  // namespace
}  // namespace halvern::net::peer
