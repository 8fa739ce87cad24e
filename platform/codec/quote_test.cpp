#include "platform/codec/quote.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::codec {
namespace {

struct QuoteCase {
  std::string text;
  std::string quoted;
};

TEST(Quoted, EscapesControlsAndReplacesBrokenUtf8) {
  const std::string fffd = "\xef\xbf\xbd";
  const std::vector<QuoteCase> cases = {
      {"", "\"\""},
      {"a\"b\\c\t\r\n", "\"a\\\"b\\\\c\\t\\r\\n\""},
      {std::string("x\0y", 3), "\"x\\0y\""},
      {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
      // C1 controls are escaped; the printable characters right after them are kept.
      {"\xc2\x80\xc2\x9f\xc2\xa0", "\"\\u{80}\\u{9f}\xc2\xa0\""},
      // The soft hyphen does not print; a single quote needs no escape inside double quotes.
      {"\xc2\xad'", "\"\\u{ad}'\""},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      // Each byte that starts no well-formed sequence becomes one replacement character.
      {"\xff", "\"" + fffd + "\""},
      {"a\xe2\x82", "\"a" + fffd + fffd + "\""},        // cut short
      {"\xc0\xaf", "\"" + fffd + fffd + "\""},          // overlong
      {"\xed\xa0\x80", "\"" + fffd + fffd + fffd + "\""},  // surrogate
      {"\xf4\x90\x80\x80", "\"" + fffd + fffd + fffd + fffd + "\""},  // above U+10FFFF
  };
  // Qualified, so that the lookup does not also find std::quoted through the argument.
  for (const QuoteCase& c : cases) EXPECT_EQ(codec::quoted(c.text), c.quoted) << c.quoted;
}

TEST(QuotedChar, EscapesAsTextsDoButSwapsTheQuoteThatIsEscaped) {
  const std::vector<std::pair<char32_t, std::string>> cases = {
      {U'g', "'g'"},          {U'\'', "'\\''"},  {U'"', "'\"'"},
      {U'\\', "'\\\\'"},   {U'\n', "'\\n'"},   {0, "'\\0'"},
      {1, "'\\u{1}'"},       {0x9f, "'\\u{9f}'"}, {0xad, "'\\u{ad}'"},
      {0xc3, "'\xc3\x83'"}, {0x20ac, "'\xe2\x82\xac'"}, {0x1f600, "'\xf0\x9f\x98\x80'"},
  };
  for (const auto& [c, expected] : cases) EXPECT_EQ(quoted_char(c), expected) << expected;
}

}  // namespace
}  // namespace platform::codec
