/*
 * Checks the JSON text helpers and parse_body directly on strings, without a server or a socket.
 * The first two tests cover the scanner and the string conversions, and the others cover splitting
 * a body into entries. Most cases sit in tables whose loop prints the input on a mismatch, so a
 * new case is one more row.
 */
#include "platform/jsonrpc/request.hpp"

#include "platform/jsonrpc/json_text.hpp"

#include <gtest/gtest.h>

namespace platform::jsonrpc {
namespace {

using Kind = ParsedBody::Kind;

TEST(ScanValue, AcceptsJsonAndRefusesEverythingElse) {
  struct Case {
    std::string text;
    bool ok;
  };
  // Nesting is bounded: 128 open arrays are accepted and 129 are refused, so 100,000 brackets
  // cannot drive the scan to an arbitrary depth.
  const Case cases[] = {
      {R"({"a":[1,-2.5e3,true,false,null,"x\u00e9\n"],"b":{}})", true},
      {"\"caf\xC3\xA9\"", true},
      {"[1,]", false},
      {"{\"a\" 1}", false},
      {"01", false},
      {"1.", false},
      {"\"\x01\"", false},          // control character in a string
      {"\"\xC3\"", false},          // cut UTF-8 sequence
      {"\"\xED\xA0\x80\"", false},  // an encoded surrogate
      {"\"\\x\"", false},
      {"tru", false},
      {"", false},
      {std::string(128, '[') + std::string(128, ']'), true},
      {std::string(129, '[') + std::string(129, ']'), false},
      {std::string(100000, '['), false},
  };
  for (const Case& c : cases) {
    auto end = scan_value(c.text, 0);
    // Success means that the scan ended exactly at the end of the text. For "01" it makes no
    // difference whether the scanner fails or stops after the "0": both count as refused.
    EXPECT_EQ(end.has_value() && *end == c.text.size(), c.ok) << c.text.substr(0, 40);
  }
}

TEST(JsonString, UnescapesAndWritesBack) {
  // The last two escapes are one surrogate pair: 0x10000 + (0x3D << 10) + 0x200 = U+1F600, written
  // as four UTF-8 bytes.
  EXPECT_EQ(unescape_string(R"("a\"b\\c\/\n\u0041\u00e9\ud83d\ude00")"), "a\"b\\c/\nA\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(unescape_string(R"("\ud800x")"), "\xEF\xBF\xBDx");  // a lone surrogate
  std::string out;
  append_json_string(out, "q\"\\\n\x01\xC3\xA9\xFF");
  EXPECT_EQ(out, "\"q\\\"\\\\\\n\\u0001\xC3\xA9\xEF\xBF\xBD\"");
}

TEST(ParseBody, SingleCalls) {
  struct Case {
    std::string body;
    bool valid;
    std::optional<std::string> id;
    std::string method;
    std::optional<std::string> params;
  };
  // An invalid entry still reports an id where one could be read, so the error can carry it. A
  // repeated member drops even a good id, as the row with two methods shows.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"m","params":[1,2]})", true, "1", "m", "[1,2]"},
      {R"( {"method":"m","jsonrpc":"2.0","params":{"a":1},"id":"x"} )", true, R"("x")", "m", R"({"a":1})"},
      {R"({"jsonrpc":"2.0","method":"stop","params":null})", true, std::nullopt, "stop", std::nullopt},
      {R"({"jsonrpc":"2.0","id":null,"method":"m"})", true, "null", "m", std::nullopt},
      {R"({"jsonrpc":"2.0","id":[1,{"a":2}],"method":"m","params":"text"})", true, R"([1,{"a":2}])", "m", R"("text")"},
      {R"({"jsonrpc":"2.0","id":1,"method":"m\u0031","extra":{"x":[]}})", true, "1", "m1", std::nullopt},
      {R"({"jsonrpc":"1.0","id":1,"method":"m"})", false, "1", "m", std::nullopt},
      {R"({"id":1,"method":"m"})", false, "1", "m", std::nullopt},
      {R"({"jsonrpc":"2.0","id":1,"method":5})", false, "1", "", std::nullopt},
      {R"({"jsonrpc":"2.0","id":1,"method":"a","method":"b"})", false, std::nullopt, "b", std::nullopt},
      {R"(42)", false, std::nullopt, "", std::nullopt},
  };
  for (const Case& c : cases) {
    ParsedBody parsed = parse_body(c.body, 1000);
    ASSERT_EQ(parsed.kind, Kind::Single) << c.body;
    const RequestEntry& e = parsed.entries.at(0);
    EXPECT_EQ(e.valid, c.valid) << c.body;
    EXPECT_EQ(e.id ? std::optional<std::string>(*e.id) : std::nullopt, c.id) << c.body;
    EXPECT_EQ(e.method, c.method) << c.body;
    EXPECT_EQ(e.params ? std::optional<std::string>(*e.params) : std::nullopt, c.params) << c.body;
  }
}

TEST(ParseBody, BatchesAndBodiesThatAreNoRequest) {
  ParsedBody batch = parse_body(R"([{"jsonrpc":"2.0","id":1,"method":"a"}, 7 ,{"jsonrpc":"2.0","method":"n"}])", 1000);
  ASSERT_EQ(batch.kind, Kind::Batch);
  ASSERT_EQ(batch.entries.size(), 3u);
  EXPECT_TRUE(batch.entries[0].valid);
  EXPECT_FALSE(batch.entries[1].valid);
  EXPECT_EQ(batch.entries[1].text, "7");
  EXPECT_TRUE(batch.entries[2].is_notification());

  EXPECT_EQ(parse_body(" [ ] ", 1000).kind, Kind::EmptyBatch);
  // A batch at its bound is read; one entry more and it is refused without storing an entry,
  // however long it is. A body that is no JSON stays malformed.
  EXPECT_EQ(parse_body("[1,2,3]", 3).entries.size(), 3u);
  // One entry over the bound of 3 empties the result. The unclosed variant below is Malformed
  // instead, so the text is read to its end before the size decides.
  ParsedBody too_long = parse_body("[1,2,3,4]", 3);
  EXPECT_EQ(too_long.kind, Kind::TooLarge);
  EXPECT_TRUE(too_long.entries.empty());
  EXPECT_EQ(parse_body("[1,2,3,4", 3).kind, Kind::Malformed);
  for (std::string_view bad : {"", "{", R"({"jsonrpc":"2.0"} x)", "[1,2", "nul"})
    EXPECT_EQ(parse_body(bad, 1000).kind, Kind::Malformed) << bad;
}

}  // namespace
}  // namespace platform::jsonrpc
