/*
 * Finds where JSON values begin and end inside a raw parameter text, turns field names into camel
 * case and checks null answers. The scanning helpers only look for boundaries, so that the
 * positional reader can cut out one element at a time and leave judging it to a real JSON reader.
 */
#include "rpc-api/method_impl.hpp"

#include "platform/codec/quote.hpp"

namespace halvern_app_rpc_api::detail {

std::string camel_case(std::string_view snake) {
  std::string out;
  bool upper = false;
  for (char c : snake) {
    if (c == '_') {
      upper = true;
    } else {
      out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      upper = false;
    }
  }
  return out;
}

size_t skip_whitespace(std::string_view text, size_t at) {
  while (at < text.size() &&
         (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
    ++at;
  return at;
}

size_t value_end(std::string_view text, size_t at) {
  size_t depth = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '"') {
      for (++at; at < text.size() && text[at] != '"'; ++at)
        if (text[at] == '\\') ++at;
      // A backslash at the very end moves `at` past the text, so the index is limited to its size.
      at = std::min(at + 1, text.size());
      if (depth == 0) return at;
    } else if (c == '[' || c == '{') {
      ++depth;
      ++at;
    } else if (c == ']' || c == '}') {
      // This bracket closes the array around the value, so it stays unread: in `7]` the value ends
      // at 1.
      if (depth == 0) return at;
      ++at;
      if (--depth == 0) return at;
    } else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
      return at;
    } else {
      ++at;
    }
  }
  return text.size();
}

void fail_separator(std::string_view text, size_t at) {
  throw ParamsError("Invalid params. Expected one of '[', ']' or ',' but found " +
                    platform::codec::quoted(text.substr(std::min(at, text.size()))));
}

}  // namespace halvern_app_rpc_api::detail

namespace halvern_app_rpc_api {

void read_null_result(std::string_view text) {
  platform::json::Reader r(text);
  r.read_null();
  r.finish();
}

}  // namespace halvern_app_rpc_api
