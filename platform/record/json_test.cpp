/*
 * Pins the JSON form of records in both directions: the exact text written, the different input
 * shapes a read accepts, and the exact message and position of each refusal. Values pass through
 * to_json and dump, or text through from_json, and the results are compared with literals. A
 * refused write surfaces as platform::codec::EncodeError, while a refused read surfaces as
 * platform::json::Error, whose text read_error returns for comparison. The tests share only
 * constants, so they can run in any order.
 */
#include "platform/record/json.hpp"

#include <gtest/gtest.h>

#include "platform/record/test_records.hpp"

namespace platform::record {
namespace {

using namespace testing;

// The hex text of 32 bytes, 64 digits, matching filled(1) as kH2 matches filled(2). These are
// spliced into the inputs below, so changing their length would shift the expected column numbers.
const std::string kH1 = repeat("01", 32);
const std::string kH2 = repeat("02", 32);

// Turns a refusal into its message so that it can be compared as text. An exception of another
// type is not caught here and fails the calling test.
template <class T>
std::string read_error(std::string_view text) {
  try {
    from_json<T>(text);
  } catch (const platform::json::Error& e) {
    return e.what();
  }
  // Reached when the text was accepted; it equals none of the expected messages, so the comparison
  // fails visibly.
  return "no error";
}

TEST(Json, WritesDeclarationOrderAndEnumForms) {
  Everything e = sample();
  e.big = 7;
  // One list shows the variant forms side by side: a unit variant as a bare string, the others as
  // an object with one member named after the variant. A hash is a hex string, whereas the plain
  // byte members are arrays of numbers.
  std::string expected =
      R"({"parent":")" + repeat("ab", 32) + R"(","items":["Empty",{"Hash":")" + kH1 +
      R"("},{"Pair":{"txid":")" + kH2 +
      R"(","vout":7}},{"Value":5000}],"memo":"hi","flag":true,"totals":{"a":1,"b":2},)"
      R"("pair":[255,-2],"big":7,"bytes":[1,2,3],"fixed":[9,8],"not_hashed":42})";
  EXPECT_EQ(to_json(e).dump(), expected);
  EXPECT_EQ(from_json<Everything>(expected), e);
  e.parent.reset();
  EXPECT_EQ(to_json(e)["parent"].dump(), "null");
}

TEST(Json, WriteRefusals) {
  // With no entries there is no key to turn into a member name, so the enum key type does not
  // matter. The pair key below is refused at run time, once an entry has to be written.
  EXPECT_EQ(to_json(std::map<Choice, int>{}).dump(), "{}");
  EXPECT_THROW(to_json(std::map<std::pair<int, int>, int>{{{1, 2}, 3}}), platform::codec::EncodeError);
  // 2^64 is one more than the largest 64-bit unsigned integer, so writing refuses it, although
  // reading accepts wider numbers.
  EXPECT_THROW(to_json(platform::codec::u128{1} << 64), platform::codec::EncodeError);
  EXPECT_EQ(to_json(std::map<Hash32, int>{{filled(1), 3}}).dump(), "{\"" + kH1 + "\":3}");
}

TEST(Json, ReadsEveryAcceptedForm) {
  const Pair expected{filled(2), 7};
  // The same value as an object in declaration order, as an object in another order with an
  // unknown nested member to skip, and as an array of the field values.
  const std::string forms[] = {
      R"({"txid":")" + kH2 + R"(","vout":7})",
      R"({"vout":7,"extra":{"deep":[1,{"x":null}]},"txid":")" + kH2 + R"("})",
      R"([")" + kH2 + R"(",7])",
  };
  for (const auto& f : forms) EXPECT_EQ(from_json<Pair>(f), expected) << f;

  EXPECT_EQ(from_json<Choice>(R"({"Empty":null})"), Choice{Empty{}});
  EXPECT_EQ(from_json<Choice>(R"("Empty")"), Choice{Empty{}});
  EXPECT_EQ(from_json<Choice>(R"({"Pair":[")" + kH2 + R"(",7]})"), Choice{expected});
  // 18446744073709551619 is 2^64 + 3, so a reader that went through 64 bits would lose the high
  // part. The negative case checks the same magnitude with a sign.
  EXPECT_EQ(from_json<platform::codec::u128>("18446744073709551619"),
            (platform::codec::u128{1} << 64) + 3);
  EXPECT_EQ(from_json<platform::codec::i128>("-18446744073709551619"),
            -static_cast<platform::codec::i128>((platform::codec::u128{1} << 64) + 3));

  // Optional members may be absent; defaults fill absent members and trailing array elements.
  Everything e = from_json<Everything>(
      R"({"items":[],"memo":"","flag":false,"totals":{},"pair":[0,0],"big":0,"bytes":[]})");
  EXPECT_FALSE(e.parent.has_value());
  // Eight of the ten elements are given; the last two, `fixed` and `not_hashed`, take defaults. An
  // array is matched by position, so the absent parent needs an explicit null here.
  e = from_json<Everything>(R"([null,[],"",false,{},[0,0],0,[]])");
  EXPECT_EQ(e.fixed, (std::array<uint8_t, 2>{0, 0}));
}

TEST(Json, Refusals) {
  struct Case {
    std::string text;
    // Hides the record type behind one signature, so cases for three types fit in one table.
    std::function<std::string(const std::string&)> read;
    std::string error;
  };
  auto pair = [](const std::string& t) { return read_error<Pair>(t); };
  auto choice = [](const std::string& t) { return read_error<Choice>(t); };
  auto everything = [](const std::string& t) { return read_error<Everything>(t); };
  // Columns start at 1 and usually name the last character consumed. In the first case the opening
  // text takes 9 characters, the hash 64 and its closing quote 1, giving 74; the closing brace at
  // 75 is not counted. Likewise `{}` read as a Pair reports column 1. The large number near the
  // end is 2^128, one above the unsigned 128-bit maximum.
  const Case cases[] = {
      {R"({"txid":")" + kH2 + R"("})", pair, "missing field `vout` at line 1 column 74"},
      {R"({"vout":1, "vout":2})", pair, "duplicate field `vout` at line 1 column 17"},
      {R"({})", pair, "missing field `txid` at line 1 column 1"},
      {R"([")" + kH2 + R"("])", pair,
       "invalid length 1, expected struct Pair with 2 elements at line 1 column 67"},
      {R"([")" + kH2 + R"(", 7, 8])", pair, "trailing characters at line 1 column 73"},
      {"5", pair, "invalid type: integer `5`, expected struct Pair at line 1 column 1"},
      {R"({"txid": 5, "vout": 1})", pair,
       "invalid type: integer `5`, expected a hex encoded string at line 1 column 10"},
      {R"({"txid": "0x12", "vout": 1})", pair, "invalid string length at line 1 column 15"},
      {R"({"vout": -1})", pair, "invalid value: integer `-1`, expected u32 at line 1 column 11"},
      {R"("Pair")", choice, "invalid type: unit variant, expected struct variant at line 1 column 6"},
      {R"("Value")", choice, "invalid type: unit variant, expected newtype variant at line 1 column 7"},
      {R"({"pair": 1})", choice,
       "unknown variant `pair`, expected one of `Empty`, `Hash`, `Pair`, `Value` at line 1 column 7"},
      {R"({"Value": 1, "Empty": null})", choice, "expected value at line 1 column 11"},
      {R"({"Pair": [")" + kH2 + R"("]})", choice,
       "invalid length 1, expected struct variant Choice::Pair with 2 elements at line 1 column 76"},
      {R"({"Pair": "x"})", choice,
       "invalid type: string \"x\", expected struct variant Choice::Pair at line 1 column 12"},
      {R"({"Empty": 0})", choice, "invalid type: integer `0`, expected unit at line 1 column 11"},
      {R"({})", choice, "expected value at line 1 column 2"},
      {R"([1])", choice, "expected value at line 1 column 1"},
      {R"([null,[],"",false,{},[0,0],0,[],[1]])", everything,
       "invalid length 1, expected an array of length 2 at line 1 column 34"},
      {R"([null,[],"",false,{},[0],0,[]])", everything,
       "invalid length 1, expected a tuple of size 2 at line 1 column 23"},
      {R"([null,{},"",false,{},[0,0],0,[]])", everything,
       "invalid type: map, expected a sequence at line 1 column 6"},
      {R"([null,[],"",false,[],[0,0],0,[]])", everything,
       "invalid type: sequence, expected a map at line 1 column 18"},
      {R"([null,[],"",false,{},[0,0],-1,[]])", everything, "number out of range at line 1 column 29"},
      {R"([null,[],"",false,{},[0,0],340282366920938463463374607431768211456,[]])", everything,
       "number out of range at line 1 column 66"},
      {R"([null,[],"",false,{},[0,0],0])", everything,
       "invalid length 7, expected struct Everything with 10 elements at line 1 column 28"},
      {R"({"Hash": "00"} )", choice, "invalid string length at line 1 column 13"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(c.text), c.error) << c.text;
}

}  // namespace
}  // namespace platform::record
