/*
 * Splits a line in one pass from left to right, each branch consuming one piece and advancing `i`
 * past it. Pieces that touch are appended to the same `word`, whatever their quoting. `in_word`
 * records that a word has begun, which an empty `word` cannot tell.
 */
#include "app/gui/shell_words.hpp"

namespace quorvel_node::gui::shell_words {
namespace {

bool separator(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

std::optional<std::vector<std::string>> split(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (separator(c)) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      ++i;
    } else if (c == '\'') {
      // For `'one word'` at i = 0, `close` is 9 and the 8 characters between are taken. Even `''`
      // sets `in_word`, so it yields an empty word.
      const std::size_t close = line.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      word.append(line.substr(i + 1, close - i - 1));
      in_word = true;
      i = close + 1;
    } else if (c == '"') {
      in_word = true;
      ++i;
      for (;;) {
        if (i >= line.size()) return std::nullopt;
        const char d = line[i];
        if (d == '"') {
          ++i;
          break;
        }
        // A backslash before any other character stays, and so does that character on the next
        // round.
        if (d == '\\' && i + 1 < line.size()) {
          const char next = line[i + 1];
          if (next == '$' || next == '`' || next == '"' || next == '\\') {
            word.push_back(next);
            i += 2;
            continue;
          }
          if (next == '\n') {
            i += 2;
            continue;
          }
        }
        word.push_back(d);
        ++i;
      }
    } else if (c == '\\') {
      if (i + 1 >= line.size()) return std::nullopt;
      // An escaped line break leaves `in_word` alone: it joins `a` and `b` into `ab`, but starts
      // no word by itself.
      if (line[i + 1] != '\n') {
        word.push_back(line[i + 1]);
        in_word = true;
      }
      i += 2;
    } else {
      word.push_back(c);
      in_word = true;
      ++i;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

}  // namespace quorvel_node::gui::shell_words
