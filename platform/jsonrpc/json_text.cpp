/*
 * Walks raw JSON by index: each scanner takes a position and returns the one just past what it
 * accepted, or nullopt, so scan_value can chain them without building a tree. unescape_string
 * relies on that check having passed and tests neither bounds nor syntax itself.
 * append_json_string, in contrast, takes arbitrary bytes and repairs malformed UTF-8, using the
 * same sequence rules that the scanner applies.
 */
#include "platform/jsonrpc/json_text.hpp"

#include <vector>

namespace platform::jsonrpc {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the UTF-8 sequence at text[i] (1..4) or 0 when it is malformed.
std::size_t utf8_length(std::string_view text, std::size_t i) {
  // Plain char may be signed, so without the cast bytes from 0x80 up could compare as negative
  // numbers.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = b(i);
  std::size_t n;
  unsigned min_second = 0x80, max_second = 0xBF;
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII; like stray
  // continuation bytes, they end in the final else.
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    // A smaller second byte here would be an overlong form of a code point below 0x800.
    if (c == 0xE0) min_second = 0xA0;
    if (c == 0xED) max_second = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) min_second = 0x90;
    // F4 90 80 80 would encode 0x110000, just past the last code point 0x10FFFF.
    if (c == 0xF4) max_second = 0x8F;
  } else {
    return 0;
  }
  // Must precede the reads below, which would otherwise run past the end on a truncated sequence.
  if (i + n > text.size()) return 0;
  if (b(i + 1) < min_second || b(i + 1) > max_second) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  return n;
}

// Expects t[i] to be the opening quote, which the callers have tested. Text that ends before the
// closing quote gives nullopt.
std::optional<std::size_t> scan_string(std::string_view t, std::size_t i) {
  ++i;  // opening quote
  while (i < t.size()) {
    char c = t[i];
    if (c == '"') return i + 1;
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (c == '\\') {
      if (i + 1 >= t.size()) return std::nullopt;
      char e = t[i + 1];
      if (e == 'u') {
        // The escape takes six bytes: backslash, 'u' and four digits. Surrogate pairing is not
        // checked here, so a lone surrogate passes and unescape_string replaces it.
        if (i + 6 > t.size()) return std::nullopt;
        for (std::size_t k = 2; k < 6; ++k)
          if (hex_digit(t[i + k]) < 0) return std::nullopt;
        i += 6;
      } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
        i += 2;
      } else {
        return std::nullopt;
      }
      continue;
    }
    std::size_t n = utf8_length(t, i);
    if (n == 0) return std::nullopt;
    i += n;
  }
  return std::nullopt;
}

// Stops at the first byte that cannot continue the number and leaves judging that byte to the
// caller. "-", "1." and "1e" fail here because a digit is required at each of those points.
std::optional<std::size_t> scan_number(std::string_view t, std::size_t i) {
  if (i < t.size() && t[i] == '-') ++i;
  if (i >= t.size()) return std::nullopt;
  // A leading zero stands alone: for "01" the scan ends after the 0, and the 1 is then refused by
  // whoever expects a comma, a bracket or the end.
  if (t[i] == '0') {
    ++i;
  } else if (is_digit(t[i])) {
    while (i < t.size() && is_digit(t[i])) ++i;
  } else {
    return std::nullopt;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (i >= t.size() || !is_digit(t[i])) return std::nullopt;
    while (i < t.size() && is_digit(t[i])) ++i;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (i >= t.size() || !is_digit(t[i])) return std::nullopt;
    while (i < t.size() && is_digit(t[i])) ++i;
  }
  return i;
}

std::optional<std::size_t> scan_literal(std::string_view t, std::size_t i, std::string_view word) {
  // substr shortens to what is left, so a cut-off word such as "tru" compares unequal instead of
  // reading past the end.
  if (t.substr(i, word.size()) != word) return std::nullopt;
  return i + word.size();
}

// Splits the code point into six-bit groups behind a length-marking first byte: 0xE9 gives 0xC0 |
// 3 and 0x80 | 0x29, the bytes C3 A9.
void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::size_t skip_whitespace(std::string_view text, std::size_t at) {
  while (at < text.size() && is_ws(text[at])) ++at;
  return at;
}

// The outer loop reads the start of a value and the inner loop deals with what follows a finished
// one. For "[1,2]" the bracket is pushed, 1 is scanned, the comma returns control to the outer
// loop for 2, and the closing bracket empties the stack, giving 5.
std::optional<std::size_t> scan_value(std::string_view t, std::size_t i) {
  // Iterative: a stack of open containers ('[' or '{'), so hostile nesting cannot overflow ours.
  std::vector<char> open;
  for (;;) {
    if (i >= t.size()) return std::nullopt;
    std::optional<std::size_t> end;
    char c = t[i];
    if (c == '{' || c == '[') {
      // With 128 containers already open, a further one is refused before it is pushed.
      if (open.size() >= kMaxJsonDepth) return std::nullopt;
      open.push_back(c);
      i = skip_whitespace(t, i + 1);
      if (i < t.size() && t[i] == (c == '{' ? '}' : ']')) {
        // An empty container is already a finished value, so it is popped here and goes on to the
        // code that follows any value.
        open.pop_back();
        end = i + 1;
      } else if (c == '{') {
        if (i >= t.size() || t[i] != '"') return std::nullopt;
        auto key_end = scan_string(t, i);
        if (!key_end) return std::nullopt;
        i = skip_whitespace(t, *key_end);
        if (i >= t.size() || t[i] != ':') return std::nullopt;
        i = skip_whitespace(t, i + 1);
        continue;  // the member's value
      } else {
        continue;  // the first element
      }
    } else if (c == '"') {
      end = scan_string(t, i);
    } else if (c == '-' || is_digit(c)) {
      end = scan_number(t, i);
    } else if (c == 't') {
      end = scan_literal(t, i, "true");
    } else if (c == 'f') {
      end = scan_literal(t, i, "false");
    } else if (c == 'n') {
      end = scan_literal(t, i, "null");
    }
    // Still empty when a scanner failed or when no JSON value can begin with this byte.
    if (!end) return std::nullopt;
    i = *end;
    // After a value: close containers or move to the next member or element.
    for (;;) {
      // The outermost value is complete. Text after it is not examined, so a caller that wants
      // nothing more must check for itself.
      if (open.empty()) return i;
      i = skip_whitespace(t, i);
      if (i >= t.size()) return std::nullopt;
      char close = open.back() == '{' ? '}' : ']';
      if (t[i] == close) {
        open.pop_back();
        ++i;
        continue;
      }
      if (t[i] != ',') return std::nullopt;
      // A comma commits to another item: in "[1,]" the outer loop meets ']' where a value must
      // start and fails, and in an object the missing quote fails just below.
      i = skip_whitespace(t, i + 1);
      if (open.back() == '{') {
        if (i >= t.size() || t[i] != '"') return std::nullopt;
        auto key_end = scan_string(t, i);
        if (!key_end) return std::nullopt;
        i = skip_whitespace(t, *key_end);
        if (i >= t.size() || t[i] != ':') return std::nullopt;
        i = skip_whitespace(t, i + 1);
      }
      break;
    }
  }
}

std::string unescape_string(std::string_view literal) {
  std::string out;
  // Drops the quotes; a literal shorter than two characters would make the subtraction wrap
  // around.
  std::string_view s = literal.substr(1, literal.size() - 2);
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    // In a checked literal a backslash is always followed by its escape character, so this index
    // stays in range.
    char e = s[++i];
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto read4 = [&](std::size_t at) {
          unsigned v = 0;
          for (std::size_t k = 0; k < 4; ++k) v = v * 16 + static_cast<unsigned>(hex_digit(s[at + k]));
          return v;
        };
        unsigned cp = read4(i + 1);
        // Leaves i on the last hex digit, and the loop's own increment steps past it.
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 < s.size() && s.substr(i + 1, 2) == "\\u") {
          unsigned low = read4(i + 3);
          // If the second escape is not a low surrogate, i stays put and that escape is decoded by
          // itself on the next pass.
          if (low >= 0xDC00 && low <= 0xDFFF) {
            // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          }
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // a lone surrogate
        append_utf8(out, cp);
        break;
      }
      default: out += e; break;  // '"', '\\', '/'
    }
  }
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      // Copy whole UTF-8 sequences; a malformed byte becomes U+FFFD so the output stays JSON.
      std::size_t n = utf8_length(text, i);
      if (n == 0) {
        out += "\xEF\xBF\xBD";
      } else {
        out.append(text.substr(i, n));
        // One less than n because the loop adds the last step.
        i += n - 1;
      }
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 15];
      }
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace platform::jsonrpc
