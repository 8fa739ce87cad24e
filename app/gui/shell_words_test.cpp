/*
 * Exercises `split` through tables of C literals, where the escapes of C++ come on top of those of
 * the shell syntax.
 */
#include "app/gui/shell_words.hpp"

#include <gtest/gtest.h>

namespace quorvel_node::gui::shell_words {
namespace {

using Words = std::vector<std::string>;

// The cases cover each way a word can form: touching pieces joined into one, empty quotes kept as
// an empty word, and `$HOME`, backquotes and `*` left as they are.
TEST(ShellWords, SplitsLikeAPosixShell) {
  struct Case {
    const char* line;
    Words words;
  };
  const Case cases[] = {
      {"", {}},
      {"   \t\n ", {}},
      {"balance", {"balance"}},
      {"  get-block-hash   7 ", {"get-block-hash", "7"}},
      {"a\tb\nc", {"a", "b", "c"}},
      {"'one word' two", {"one word", "two"}},
      {"\"double \\\"quoted\\\" \\\\ \\$ \\n\"", {"double \"quoted\" \\ $ \\n"}},
      {"'it''s'", {"its"}},
      {"'a\\b'", {"a\\b"}},
      {"back\\ slash", {"back slash"}},
      {"a\\\nb", {"ab"}},
      {"\"x\\\ny\"", {"xy"}},
      {"''", {""}},
      {"\"\" x", {"", "x"}},
      {"pre'mid'\"post\"", {"premidpost"}},
      {"{\"k\": 1}", {"{k:", "1}"}},
      {"'{\"k\": 1}'", {"{\"k\": 1}"}},
      {"$HOME `ls` *", {"$HOME", "`ls`", "*"}},
  };
  for (const Case& c : cases) {
    const auto words = split(c.line);
    // An assertion rather than an expectation, since the next line dereferences the result.
    ASSERT_TRUE(words.has_value()) << c.line;
    EXPECT_EQ(*words, c.words) << c.line;
  }
}

// In the third line the double quote is plain text inside an open single quote; in the last the
// final quote is escaped and so closes nothing.
TEST(ShellWords, RefusesUnclosedQuotesAndATrailingBackslash) {
  for (const char* line : {"'open", "\"open", "a 'b\" c", "trailing\\", "\"ends in escape\\\""}) {
    EXPECT_FALSE(split(line).has_value()) << line;
  }
}

}  // namespace
}  // namespace quorvel_node::gui::shell_words
