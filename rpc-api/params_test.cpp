// The named parameter records and reading by position.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "rpc-api/node.hpp"
#include "rpc-api/test_support.hpp"
#include "rpc-api/wallet.hpp"

namespace halvern_app_rpc_api {
namespace {

// Carries its own JSON quotes, so the cases can splice it into object and array text as it stands.
// Base58 writes each leading zero byte as a `1`, hence twenty of them.
const std::string kAddr = "\"11111111111111111111\"";  // 20 zero bytes
// 64 hex digits for a 32-byte hash, quoted like kAddr.
const std::string kHash = "\"" + std::string(64, 'a') + "\"";

// The message of reading `text`, position suffix removed, or "ok: <positional params>" (the
// record written back by position, which shows every field).
template <class M>
std::string read(std::optional<std::string_view> text) {
  try {
    // Writing the record back by position drops the key spelling and order of the input, so object
    // and array forms of the same values compare equal.
    return "ok: " + write_params<M>(read_params<M>(text));
  } catch (const ParamsError& e) {
    // Exceptions of other types pass through and fail the test instead of being compared as text.
    std::string message = e.text();
    const size_t at = message.find(" at line ");
    return at == std::string::npos ? message : message.substr(0, at);
  }
}

struct Case {
  std::string name;
  // Kept as a callable so that each read runs in the checking loop, next to its case name.
  std::function<std::string()> read;
  std::string want;
};

// Both spellings of a key fill the same slot, and values are checked as they are met: a null
// `value_sats` is reported as a wrong type although `fee_sats` is missing too. Missing fields come
// last, in declared order. A null fills an optional's slot, so a second spelling is a duplicate,
// yet the value itself stays empty.
TEST(NamedParams, ObjectForm) {
  using wallet::CreateTransfer, wallet::CreateWithdrawal, wallet::Mine, wallet::GameBuy,
      wallet::GameSignCashout, wallet::GameFund;
  // Start of the expected array with `dest` in first place. The "2,1]" added to it is value_sats
  // then fee_sats, the declared order, although the input names the fee first.
  const std::string addr0 = "[" + kAddr + ",";
  const std::vector<Case> cases = {
      {"snake and camel keys in any order",
       [] { return read<CreateTransfer>(R"({"fee_sats": 1, "valueSats": 2, "dest": )" + kAddr + "}"); },
       "ok: " + addr0 + "2,1]"},
      {"both spellings of one field",
       [] { return read<CreateTransfer>(R"({"fee_sats": 1, "feeSats": 1})"); },
       "duplicate field `fee_sats`"},
      {"the same key twice",
       [] { return read<CreateTransfer>(R"({"value_sats": 1, "value_sats": 1})"); },
       "duplicate field `value_sats`"},
      {"first missing field in declared order",
       [] { return read<CreateTransfer>(R"({"fee_sats": 1})"); }, "missing field `dest`"},
      {"empty object", [] { return read<CreateWithdrawal>("{}"); },
       "missing field `mainchain_address`"},
      {"camel keys, later field missing",
       [] {
         // Neither `fee_sats` nor `mainchain_fee_sats` is given; the message names the one
         // declared first.
         return read<CreateWithdrawal>(
             R"({"mainchainAddress": "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4", "amountSats": 5})");
       },
       "missing field `fee_sats`"},
      {"other letter case is an unknown key",
       [] { return read<CreateTransfer>(R"({"Dest": "x", "value_sats": 1, "fee_sats": 1})"); },
       "missing field `dest`"},
      {"escaped key selects its field",
       [] { return read<CreateTransfer>(R"({"dest": )" + kAddr + R"(, "value\u005fsats": 2, "fee_sats": 1})"); },
       "ok: " + addr0 + "2,1]"},
      {"unknown keys with nested values are skipped",
       [] { return read<CreateTransfer>(R"({"memo": {"a": [1, {"b": null}]}, "memo": 2, "dest": )" + kAddr + R"(, "value_sats": 2, "fee_sats": 1})"); },
       "ok: " + addr0 + "2,1]"},
      {"mine without fee", [] { return read<Mine>("{}"); }, "ok: [null]"},
      {"mine ignores fee_sats", [] { return read<Mine>(R"({"fee_sats": 5})"); }, "ok: [null]"},
      {"mine by its own name", [] { return read<Mine>(R"({"fee": 5})"); }, "ok: [5]"},
      {"null option counts as filled",
       [] { return read<GameBuy>(R"({"keys": 2, "max_price_sats": null, "maxPriceSats": 4})"); },
       "duplicate field `max_price_sats`"},
      {"null option is not given",
       [] { return read<GameBuy>(R"({"keys": 2, "max_price_sats": null})"); }, "ok: [2,null,null]"},
      {"null for a required integer",
       [] { return read<CreateTransfer>(R"({"dest": )" + kAddr + R"(, "value_sats": null})"); },
       "invalid type: null, expected u64"},
      {"null for an optional address",
       [] { return read<GameSignCashout>(R"({"amount_sats": 0, "dest": null})"); }, "ok: [0,null]"},
      {"keys beyond 16 bits", [] { return read<GameBuy>(R"({"keys": 65536})"); },
       "invalid value: integer `65536`, expected u16"},
      {"get_block by camel key",
       [] { return read<node::get_block::untyped::GetBlock>(R"({"blockHash": )" + kHash + "}"); },
       "ok: [" + kHash + ",null]"},
      {"single-word optional",
       [] { return read<GameFund>(R"({"amountSats": 9, "account": "k", "feeSats": 3})"); },
       "ok: [9,\"k\",3]"},
      {"mainchain block hash that is no string",
       [] { return read<node::ConnectBlock>(R"({"main_block_hash": 5})"); },
       "invalid type: integer `5`, expected an ASCII hex string"},
  };
  // EXPECT_EQ lets the remaining cases run after a mismatch, and the name tells which one failed.
  for (const Case& c : cases) EXPECT_EQ(c.read(), c.want) << c.name;
}

TEST(NamedParams, ErrorsCarryTheirPosition) {
  try {
    read_params<wallet::CreateTransfer>(std::string_view("{\n \"fee_sats\": 1,\n \"feeSats\": 2}"));
    // Without this a read that accepts the duplicate would pass the test unnoticed.
    FAIL();
  } catch (const ParamsError& e) {
    EXPECT_EQ(e.text(), "duplicate field `fee_sats` at line 3 column 10");
  }
}

// Elements fill the fields in declared order. When they run out, an optional becomes null and a
// required field fails with "No more params"; absent params act like an empty array. That is why
// GetBlock accepts one element but not none.
TEST(PositionalParams, ReadByPosition) {
  using wallet::CreateTransfer, wallet::Mine;
  using GetBlock = node::get_block::untyped::GetBlock;
  const std::vector<Case> cases = {
      {"two of three", [] { return read<CreateTransfer>("[" + kAddr + ", 1]"); },
       "No more params"},
      {"extra element ignored",
       [] { return read<CreateTransfer>("[" + kAddr + ", 1, 2, {\"x\": [3]}]"); },
       "ok: [\"11111111111111111111\",1,2]"},
      {"mine with []", [] { return read<Mine>(std::string_view("[]")); }, "ok: [null]"},
      {"mine with [null]", [] { return read<Mine>(std::string_view(" [ null ] ")); }, "ok: [null]"},
      {"mine with absent params", [] { return read<Mine>(std::nullopt); }, "ok: [null]"},
      {"get_block with one element", [] { return read<GetBlock>("[" + kHash + "]"); },
       "ok: [" + kHash + ",null]"},
      {"required with absent params", [] { return read<GetBlock>(std::nullopt); },
       "No more params"},
      {"neither array nor object", [] { return read<Mine>(std::string_view("5")); },
       "Invalid params. Expected one of '[', ']' or ',' but found \"5\""},
      {"bad separator", [] { return read<CreateTransfer>("[" + kAddr + " 1]"); },
       "Invalid params. Expected one of '[', ']' or ',' but found \"1]\""},
      {"an address given twice counts once",
       [] { return read<node::GetUtxos>("[[" + kAddr + "," + kAddr + "]]"); },
       "ok: [[\"11111111111111111111\"]]"},
      {"element reader's message", [] { return read<CreateTransfer>("[" + kAddr + ", \"x\"]"); },
       "invalid type: string \"x\", expected u64"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(), c.want) << c.name;
}

// With no fields to fill the text is not parsed at all, so even malformed JSON gives the empty
// record.
TEST(PositionalParams, MethodsWithoutParametersIgnoreParams) {
  EXPECT_EQ(read<wallet::Balance>(std::string_view("{\"anything\": 1}")), "ok: []");
  EXPECT_EQ(read<wallet::Balance>(std::string_view("garbage")), "ok: []");
  EXPECT_EQ(read<wallet::Balance>(std::string_view("{garbage")), "ok: []");
}

}  // namespace
}  // namespace halvern_app_rpc_api
