/*
 * Drives the JSON reader over literal inputs and compares tokens, numbers, error texts, error
 * kinds, positions and paths with exact expected values. Two helpers turn a run into a string: one
 * joins the tokens of a document, the other catches the reader's error and gives its text, so a
 * test is mostly a comparison of strings. Larger groups of inputs sit in tables of cases walked by
 * one loop, and each case builds its own reader, so no position or nesting carries over. The
 * expected texts fix wording and columns exactly, so rewording a message in the reader means
 * changing it here too.
 */
#include "platform/json/json.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace platform::json {
namespace {

// Renders the whole token stream of a document, to compare structure and values at once.
std::string tokens(std::string_view text) {
  Reader r(text);
  std::string out;
  // Ends only at EndOfInput or when the reader throws. Every other token adds its text and a
  // trailing space, which is why the expected strings end in a space.
  for (;;) {
    Token t = r.next();
    switch (t) {
      case Token::BeginObject: out += "{ "; break;
      case Token::EndObject: out += "} "; break;
      case Token::BeginArray: out += "[ "; break;
      case Token::EndArray: out += "] "; break;
      case Token::Name: out += "name:" + r.string() + " "; break;
      case Token::String: out += "str:" + r.string() + " "; break;
      case Token::Unsigned: out += "u:" + std::to_string(r.unsigned_value()) + " "; break;
      case Token::Negative: out += "i:" + std::to_string(r.negative_value()) + " "; break;
      // Takes the number's source text rather than a converted double, so a lost digit or a
      // changed exponent would show up in the comparison.
      case Token::Float: out += "f:" + std::string(r.number_text()) + " "; break;
      case Token::Boolean: out += r.boolean_value() ? "true " : "false "; break;
      case Token::Null: out += "null "; break;
      case Token::EndOfInput: return out;
    }
  }
}

// Success gives "no error", so an input that is wrongly accepted fails the comparison and shows
// the expected message beside it. An exception that is not an Error passes through to the test
// framework.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

TEST(JsonReader, TokensAndExactNumbers) {
  EXPECT_EQ(tokens(R"( {"a": [1, -2, 1.5, true, false, null], "b": {}} )"),
            "{ name:a [ u:1 i:-2 f:1.5 true false null ] name:b { } } ");
  // These two are the ends of the integer ranges, 2^64 - 1 and -2^63; the next number beyond each
  // must turn into a Float token.
  EXPECT_EQ(tokens("18446744073709551615"), "u:18446744073709551615 ");
  EXPECT_EQ(tokens("-9223372036854775808"), "i:-9223372036854775808 ");
  // Beyond the 64-bit ranges the number is floating point; its text is kept exactly.
  EXPECT_EQ(tokens("18446744073709551616"), "f:18446744073709551616 ");
  EXPECT_EQ(tokens("-9223372036854775809"), "f:-9223372036854775809 ");
  // An integer zero would lose the minus sign, so negative zero has to come out as floating point.
  EXPECT_EQ(tokens("-0"), "f:-0 ");
  // Too small for a double, yet accepted: only a number that is too large, such as 1e999 in the
  // syntax cases, is out of range.
  EXPECT_EQ(tokens("1e-400"), "f:1e-400 ");
  EXPECT_EQ(tokens(R"("\u00e9\ud83d\ude00\n\"\\\/")"), "str:\xC3\xA9\xF0\x9F\x98\x80\n\"\\/ ");
  EXPECT_EQ(tokens("\"\xC3\xA9\""), "str:\xC3\xA9 ");
}

TEST(JsonReader, SyntaxErrorsWithPositions) {
  struct Case {
    std::string_view input, error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[\n  x]", "expected value at line 2 column 3"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e999", "number out of range at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] {
                Reader r(c.input);
                r.skip_value();
                // Needed for inputs such as `1 2`, where one complete value is followed by more
                // text.
                r.finish();
              }),
              c.error)
        << c.input;
  }
}

// Each fault carries its variant, so callers can tell them apart without reading the text.
TEST(JsonReader, ErrorsCarryTheirKind) {
  struct Case {
    std::string_view input;
    // Picks the reading path: a type mismatch needs a caller that expects a type, while skip_value
    // takes whatever value comes.
    bool read_string;  // a typed read, else any value
    Error::Kind kind;
    std::string_view message;
  };
  const Case cases[] = {
      {"[1 2]", false, Error::Kind::ExpectedCommaOrClose, "expected `,` or `]`"},
      {"1 2", false, Error::Kind::TrailingCharacters, "trailing characters"},
      {"\"abc", false, Error::Kind::EofWhileParsingString, "EOF while parsing a string"},
      {"true", true, Error::Kind::InvalidType, "invalid type: boolean `true`, expected a string"},
  };
  for (const Case& c : cases) {
    try {
      Reader r(c.input);
      if (c.read_string) {
        r.read_string();
      } else {
        r.skip_value();
      }
      r.finish();
      // Reached only when nothing was thrown. ADD_FAILURE records the failure without leaving the
      // test, so the remaining cases still run.
      ADD_FAILURE() << c.input << " was accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.input;
      // message() is the text without the position; the position is part of what() and text().
      EXPECT_EQ(e.message(), c.message) << c.input;
    }
  }
  // A typed reader's own text passes through as it is, "{}" included.
  Reader r("1");
  // Moves past the `1` first, which is why the error below reports column 1.
  r.next();
  const Error custom = r.error("no {} here");
  EXPECT_EQ(custom.kind(), Error::Kind::Custom);
  EXPECT_EQ(custom.text(), "no {} here at line 1 column 1");
}

TEST(JsonReader, NestingLimit) {
  // 127 levels are the deepest accepted nesting. With 128, the error comes at the last opening
  // bracket, so its column equals the depth.
  std::string ok = std::string(127, '[') + std::string(127, ']');
  Reader r(ok);
  r.skip_value();
  r.finish();
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(error_of([&] {
              Reader d(deep);
              d.skip_value();
            }),
            "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReader, TypedReadsNameWhatWasFound) {
  struct Case {
    std::string_view input;
    std::function<void(Reader&)> read;
    std::string_view error;
  };
  // A number that is an integer but does not fit is an invalid value (128 for i8, -1 for u64),
  // while one the reader holds as floating point is an invalid type, even if it is whole, like
  // 18446744073709551616. For scalars the column is the value's last byte; for a sequence or map
  // it is the byte before the opening bracket, so ` [1]` gives 1 and `{}` gives 0.
  const Case cases[] = {
      {"\"x\\\"y\"", [](Reader& r) { r.read_integer<uint32_t>(); },
       "invalid type: string \"x\\\"y\", expected u32 at line 1 column 6"},
      {"5000000000", [](Reader& r) { r.read_integer<uint32_t>(); },
       "invalid value: integer `5000000000`, expected u32 at line 1 column 10"},
      {"-1", [](Reader& r) { r.read_integer<uint64_t>(); },
       "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {"18446744073709551616", [](Reader& r) { r.read_integer<uint64_t>(); },
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
      {"1.5", [](Reader& r) { r.read_integer<int8_t>(); },
       "invalid type: floating point `1.5`, expected i8 at line 1 column 3"},
      {"128", [](Reader& r) { r.read_integer<int8_t>(); },
       "invalid value: integer `128`, expected i8 at line 1 column 3"},
      {"100.0", [](Reader& r) { r.read_bool(); },
       "invalid type: floating point `100.0`, expected a boolean at line 1 column 5"},
      {"0.00001", [](Reader& r) { r.read_bool(); },
       "invalid type: floating point `0.00001`, expected a boolean at line 1 column 7"},
      {"true", [](Reader& r) { r.read_string(); },
       "invalid type: boolean `true`, expected a string at line 1 column 4"},
      {"null", [](Reader& r) { r.read_string("a hex encoded string"); },
       "invalid type: null, expected a hex encoded string at line 1 column 4"},
      {" [1]", [](Reader& r) { r.read_string(); },
       "invalid type: sequence, expected a string at line 1 column 1"},
      {"{}", [](Reader& r) { r.read_null(); },
       "invalid type: map, expected unit at line 1 column 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] {
                Reader r(c.input);
                c.read(r);
              }),
              c.error)
        << c.input;
  }
  // The outermost values of each type must pass the range checks. One next() enters the array;
  // after that the typed reads step over the commas themselves.
  Reader r("[-9223372036854775808, 18446744073709551615, 255]");
  r.next();
  EXPECT_EQ(r.read_integer<int64_t>(), INT64_MIN);
  EXPECT_EQ(r.read_integer<uint64_t>(), UINT64_MAX);
  EXPECT_EQ(r.read_integer<uint8_t>(), 255);
}

TEST(JsonReader, StructuralMessagesAndPath) {
  EXPECT_EQ(one_of({"A"}), "`A`");
  EXPECT_EQ(one_of({"A", "B"}), "`A` or `B`");
  EXPECT_EQ(one_of({"A", "B", "C"}), "one of `A`, `B`, `C`");

  // Walks by hand to the second element of `inputs`. The first element holds a nested array that
  // is skipped whole, to show that skipping leaves nothing behind in the path.
  Reader r(R"({"inputs": [{"skip": [1, {"x": 2}]}, {"vout": "7"}]})");
  r.next();
  r.next();
  r.next();  // [
  r.next();  // {
  EXPECT_EQ(r.next(), Token::Name);
  r.skip_value();
  // The skipped value must end exactly before the closing brace of its object.
  EXPECT_EQ(r.next(), Token::EndObject);
  r.next();  // {
  r.next();  // "vout"
  try {
    r.read_integer<uint32_t>();
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.path(), "inputs[1].vout");
    EXPECT_EQ(e.message(), "invalid type: string \"7\", expected u32");
    // Column 49 is the closing quote of "7".
    EXPECT_EQ(e.position().column, 49u);
  }
  // unknown_variant returns the error instead of throwing it, and lists three names in the same
  // form as one_of.
  EXPECT_EQ(r.unknown_variant("regular", {"Regular", "Coinbase", "Deposit"}).message(),
            "unknown variant `regular`, expected one of `Regular`, `Coinbase`, `Deposit`");
}

}  // namespace
}  // namespace platform::json
