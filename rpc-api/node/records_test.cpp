// The API's own result records: both writers, the reader, and the error texts.
#include "rpc-api/node/records.hpp"

#include <gtest/gtest.h>

#include "platform/json/json.hpp"
#include "platform/record/json.hpp"
#include "rpc-api/method.hpp"
#include "rpc-api/node.hpp"
#include "rpc-api/test_support.hpp"
#include "rpc-api/wallet.hpp"
#include "types/test_fixtures.hpp"

namespace halvern_app_rpc_api::node {
namespace {

using halvern_types::testing::filled32;
using halvern_types::testing::json_error;
namespace tx = halvern_types::transaction;

// One input and one output, with the proof left at its default. The fill bytes 0x11, 0x22 and 0xAA
// differ, so values that end up in the wrong place make comparisons fail.
tx::Transaction sample_tx() {
  tx::Transaction t;
  t.inputs = {{tx::outpoint::Regular{halvern_types::hashes::Txid(filled32(0x11)), 2},
               filled32(0x22)}};
  t.outputs = {tx::Output{halvern_types::testing::filled_address(0xAA),
                          tx::output::content::Content(tx::Amount{5})}};
  return t;
}

// Writes with both writers, checks they differ only in white space, and reads both back.
template <class M>
void round_trip(const ResultOf<M>& value) {
  const std::string compact = write_result<M>(value);
  const std::string indented = write_result<M>(value, true);
  EXPECT_EQ(compact.find('\n'), std::string::npos);
  // A bare null has no members and therefore nothing to indent.
  if (compact != "null") {
    EXPECT_NE(indented.find("\n  "), std::string::npos);
  }
  // Parsing drops the white space and ordered_json keeps the order of members, so this also proves
  // that both writers emit them in the same order.
  EXPECT_EQ(nlohmann::ordered_json::parse(indented).dump(), compact);
  EXPECT_EQ(read_result<M>(compact), value);
  EXPECT_EQ(read_result<M>(indented), value);
}

TEST(ResultRecords, RoundTripThroughBothWritersAndTheReader) {
  const tx::Transaction t = sample_tx();
  // The three calls cover a transaction with a block hash, one without, and no response at all,
  // which is the "null" case that round_trip allows for.
  round_trip<GetTransaction>(GetTransactionResponse{t, testing::block_hash(3)});
  round_trip<GetTransaction>(GetTransactionResponse{t, std::nullopt});
  round_trip<GetTransaction>(std::nullopt);
  round_trip<GetWithdrawalBundle>(GetWithdrawalBundleResponse{
      halvern_types::state::Unknown{}, halvern_types::WithdrawalBundleStatus::Submitted});
  halvern_types::block::Block block;
  // The default transaction next to the sample one takes empty input and output lists through the
  // round trip as well.
  block.body.transactions = {t, tx::Transaction{}};
  // The verbose and the plain form are different result types of the same method, so each needs
  // its own round trip.
  round_trip<get_block::GetBlock<true>>(get_block::BlockVerbose::of(block));
  round_trip<get_block::GetBlock<false>>(block);
  round_trip<wallet::GetBlockTemplate>(
      wallet::GetBlockTemplateResponse{testing::block_hash(9), block, 1234});
}

TEST(ResultRecords, WrittenForms) {
  const tx::Transaction t = sample_tx();
  // An absent optional member is written as null, not left out.
  const std::string mempool_only =
      write_result<GetTransaction>(GetTransactionResponse{t, std::nullopt});
  // The closing brace in the searched text pins "block_hash" as the last member of its object.
  EXPECT_NE(mempool_only.find(",\"block_hash\":null}"), std::string::npos) << mempool_only;
  // A reverse search limited to position 0 can match only at the start, which makes it a prefix
  // test.
  EXPECT_EQ(mempool_only.rfind("{\"tx\":{\"inputs\":", 0), 0u);

  // The transaction's own members at the top level, then the prefixed canonical encoding.
  const nlohmann::ordered_json verbose = platform::record::to_json(TransactionVerbose::of(t));
  std::vector<std::string> keys;
  // Iteration follows insertion order in ordered_json, so the list compared below is the order in
  // which the members were written.
  for (const auto& [key, value] : verbose.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"inputs", "proof", "outputs", "canonical_bytes"}));
  EXPECT_EQ(verbose["canonical_bytes"], "0x" + halvern_types::util::to_hex(t.canonical_bytes()));
  // With no bytes at all the prefix is still written.
  EXPECT_EQ(platform::record::to_json(TransactionVerbose{}).at("canonical_bytes"), "0x");

  const std::string indented = write_result<wallet::GetBlockTemplate>(
      wallet::GetBlockTemplateResponse{testing::block_hash(0), {}, 0}, true);
  // The two spaces after the line break check the indent width, and the leading zeros come from
  // block_hash(0).
  EXPECT_EQ(indented.rfind("{\n  \"critical_hash\": \"0000", 0), 0u) << indented;
  // An empty array stays on one line even in the indented form.
  EXPECT_NE(indented.find("\"authorizations\": []"), std::string::npos);
}

TEST(ResultRecords, TransactionVerboseReader) {
  const std::string body = platform::record::to_json(sample_tx()).dump();
  // For a body of n characters, n - 2 of them starting at index 1 leave out the first and last, so
  // the cases below can place other members before or after these.
  const std::string members = body.substr(1, body.size() - 2);  // without the braces
  auto bytes_of = [&](std::string text) {
    return platform::record::from_json<TransactionVerbose>(
               "{" + members + ",\"canonical_bytes\":\"" + text + "\"}")
        .canonical_bytes;
  };
  // Prefix and digits are each accepted in either case, and the prefix may be missing. Both "0x"
  // and an empty string give zero bytes, which still counts as present.
  EXPECT_EQ(bytes_of("0XAB"), platform::codec::Bytes{0xab});
  EXPECT_EQ(bytes_of("0xab"), platform::codec::Bytes{0xab});
  EXPECT_EQ(bytes_of("ab"), platform::codec::Bytes{0xab});
  EXPECT_EQ(bytes_of("0x"), platform::codec::Bytes{});
  EXPECT_EQ(bytes_of(""), platform::codec::Bytes{});
  // The unknown member "x" holds an array with an object inside, so capture has to recurse and
  // stop at the right bracket for the members after it to be read. The transaction is built from
  // its own members, not from the bytes, which are empty here.
  EXPECT_EQ(platform::record::from_json<TransactionVerbose>(
                "{\"x\":[1,{\"y\":2}]," + members + ",\"canonical_bytes\":\"\"}")
                .transaction,
            sample_tx());

  // Several inputs break more than one rule, and the expected text shows which check comes first:
  // the object with just "proof" also lacks "inputs" and "outputs", yet the missing
  // "canonical_bytes" is reported.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{" + members + ",\"canonical_bytes\":\"0xa\"}", "odd number of digits"},
      {"{" + members + ",\"canonical_bytes\":\"0xzz\"}", "invalid character 'z' at position 0"},
      {"{" + members + ",\"canonical_bytes\":5}",
       "invalid type: integer `5`, expected a hex encoded string"},
      {"{\"proof\":{}}", "missing field `canonical_bytes`"},
      {"{\"canonical_bytes\":\"\"}", "missing field `inputs`"},
      {"{\"canonical_bytes\":\"\",\"canonical_bytes\":\"\"}", "duplicate field `canonical_bytes`"},
      {"{" + members + ",\"inputs\":[],\"canonical_bytes\":\"\"}", "duplicate field `inputs`"},
      {"[]", "invalid type: sequence, expected struct TransactionVerbose"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(json_error<TransactionVerbose>(text), want) << text;

  // A repeated "canonical_bytes" fails where it stands; a repeated "inputs" only after the end.
  try {
    platform::record::from_json<TransactionVerbose>(
        "{\"canonical_bytes\":\"\",\n\"canonical_bytes\":\"\"}");
  } catch (const platform::json::Error& e) {
    EXPECT_EQ(e.position().line, 2u);
  }
}

TEST(ResultRecords, ReaderErrors) {
  const std::string t = platform::record::to_json(sample_tx()).dump();
  using halvern_types::testing::json_error;
  // An optional member may be left out of the object form.
  EXPECT_EQ(json_error<GetTransactionResponse>("{\"tx\":" + t + "}"), "no error");
  // The array form has no names to tell which element is absent, so even the optional second one
  // must be given, as null in the next case.
  EXPECT_EQ(json_error<GetTransactionResponse>("[" + t + "]"),
            "invalid length 1, expected struct GetTransactionResponse with 2 elements");
  EXPECT_EQ(json_error<GetTransactionResponse>("[" + t + ",null]"), "no error");
  EXPECT_EQ(json_error<GetTransactionResponse>("[" + t + ",null,1]"), "trailing characters");
  EXPECT_EQ(json_error<GetTransactionResponse>("5"),
            "invalid type: integer `5`, expected struct GetTransactionResponse");
  // A duplicate is reported even when both values are null, so the reader tracks names rather than
  // values.
  EXPECT_EQ(json_error<GetTransactionResponse>("{\"tx\":" + t + ",\"block_hash\":null,\"block_hash\":null}"),
            "duplicate field `block_hash`");
  // Members may come in another order than the one in which the record lists them.
  EXPECT_EQ(json_error<GetWithdrawalBundleResponse>("{\"status\":\"Failed\",\"info\":\"Unknown\"}"),
            "no error");
  // Both members are missing, and the one declared first is named.
  EXPECT_EQ(json_error<GetWithdrawalBundleResponse>("{}"), "missing field `info`");
  // 62 digits spell 31 bytes. The length error arises while the value is being read, before the
  // absent "block" and "fees_sats" are noticed.
  EXPECT_EQ(json_error<wallet::GetBlockTemplateResponse>(
                "{\"critical_hash\":\"" + std::string(62, '0') + "\"}"),
            "invalid string length");
  EXPECT_EQ(json_error<wallet::GetBlockTemplateResponse>("{\"fees_sats\":-1}"),
            "invalid value: integer `-1`, expected u64");
  const std::string coinbase =
      platform::record::to_json(halvern_types::block::coinbase::Coinbase{}).dump();
  // The array holds just the coinbase, the first of three elements.
  EXPECT_EQ(json_error<get_block::BodyVerbose>("[" + coinbase + "]"),
            "invalid length 1, expected struct BodyVerbose with 3 elements");
}

}  // namespace
}  // namespace halvern_app_rpc_api::node
