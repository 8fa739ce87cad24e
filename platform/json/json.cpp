/*
 * Turns JSON text into tokens, tracking nesting in a stack of frames, and reports faults with a
 * position and a document path. `peek` runs `lex`, which steps over separators and fills the token
 * fields without taking the token; `next` then updates the frames and moves `pos_` to
 * `token_end_`. The typed reads peek to test the kind, take the token, and only then check its
 * range. Errors are built by `error_at`, which combines the text table, a byte count and the
 * current frames. `finish` belongs after the top-level value has been read whole.
 */
#include "platform/json/json.hpp"

#include "platform/codec/codec.hpp"
#include "platform/codec/hex_digit.hpp"
#include "platform/codec/quote.hpp"
#include "platform/error/texts.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace platform::json {
namespace {

using Kind = Error::Kind;

// Each `{}` is a slot for the values passed to `error_at`, so callers must supply as many values
// as the row has slots. In the ExpectedCommaOrClose row it stands for the closing bracket that
// `take_comma` passes, not for literal braces.
constexpr platform::TextTable<Error::Kind, 26> kJsonTexts({
    {Kind::Custom, "{}"},
    {Kind::ExpectedCommaOrClose, "expected `,` or `{}`"},
    {Kind::EofWhileParsingValue, "EOF while parsing a value"},
    {Kind::EofWhileParsingList, "EOF while parsing a list"},
    {Kind::EofWhileParsingObject, "EOF while parsing an object"},
    {Kind::EofWhileParsingString, "EOF while parsing a string"},
    {Kind::TrailingComma, "trailing comma"},
    {Kind::TrailingCharacters, "trailing characters"},
    {Kind::ExpectedColon, "expected `:`"},
    {Kind::KeyMustBeString, "key must be a string"},
    {Kind::RecursionLimitExceeded, "recursion limit exceeded"},
    {Kind::ExpectedValue, "expected value"},
    {Kind::ExpectedIdent, "expected ident"},
    {Kind::ControlCharacter, "control character (\\u0000-\\u001F) found while parsing a string"},
    {Kind::InvalidUnicodeCodePoint, "invalid unicode code point"},
    {Kind::InvalidEscape, "invalid escape"},
    {Kind::LoneLeadingSurrogate, "lone leading surrogate in hex escape"},
    {Kind::UnexpectedEndOfHexEscape, "unexpected end of hex escape"},
    {Kind::InvalidNumber, "invalid number"},
    {Kind::NumberOutOfRange, "number out of range"},
    {Kind::InvalidType, "invalid type: {}, expected {}"},
    {Kind::InvalidValue, "invalid value: {}, expected {}"},
    {Kind::InvalidLength, "invalid length {}, expected {}"},
    {Kind::MissingField, "missing field `{}`"},
    {Kind::DuplicateField, "duplicate field `{}`"},
    {Kind::UnknownVariant, "unknown variant `{}`, {}"},
});

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_whitespace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }


// The shortest text that reads back as `v`: plain digits for magnitudes from 1e-5 up to 1e16,
// scientific notation ("1e16", "1.5e-7") beyond, and always a decimal point or an exponent.
std::string format_float(double v) {
  // Zero is handled apart because `-0.0 == 0`, so only `signbit` can keep the sign.
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  // The exponent text carries a sign and padding, as in "+03", which `stoi` accepts.
  int exponent = std::stoi(std::string(sci.substr(e + 1)));
  int length = static_cast<int>(digits.size());
  int kk = exponent + 1;  // position of the decimal point after the first digit
  // `k` counts the zeros to add after the digits. For 1500 the digits are "15" and the exponent is
  // 3, so `kk` is 4, `k` is 2 and the result is "1500.0".
  int k = kk - length;
  if (k >= 0 && kk <= 16) {
    out += digits + std::string(static_cast<size_t>(k), '0') + ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: 12.5 gives "125" with `kk` 2, hence "12.5".
    out += digits.substr(0, static_cast<size_t>(kk)) + "." + digits.substr(static_cast<size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Small values get `-kk` zeros after the point: 1e-5 has `kk` -4, giving "0.00001", while 1e-6
    // has `kk` -5 and drops to the scientific branches.
    out += "0." + std::string(static_cast<size_t>(-kk), '0') + digits;
  } else if (length == 1) {
    out += digits + "e" + std::to_string(kk - 1);
  } else {
    out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
  }
  return out;
}

}  // namespace

// The base class is initialised before the members, so `message` is still intact when the full
// text is built and is moved from only afterwards.
Error::Error(Kind kind, std::string message, Position position, std::string path)
    : platform::Error(message + " at line " + std::to_string(position.line) + " column " +
                      std::to_string(position.column)),
      kind_(kind),
      message_(std::move(message)),
      position_(position),
      path_(std::move(path)) {}

// An empty list would yield a bare "one of ", so `unknown_variant` tests for that before calling.
std::string one_of(const std::vector<std::string_view>& names) {
  auto tick = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (names.size() == 1) return tick(names[0]);
  if (names.size() == 2) return tick(names[0]) + " or " + tick(names[1]);
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += tick(names[i]);
  }
  return out;
}

Reader::Reader(std::string_view input) : input_(input) {}

Position Reader::position_of(size_t count) const {
  Position p;
  for (size_t i = 0; i < count && i < input_.size(); ++i) {
    if (input_[i] == '\n') {
      ++p.line;
      p.column = 0;
    } else {
      ++p.column;
    }
  }
  return p;
}

Position Reader::position() const { return position_of(pos_); }

// Joins the frames from the outermost inwards. An object adds its current member name, and an
// array the index of the element last begun, so inside the second element of member "a" the result
// is "a[1]".
std::string Reader::path() const {
  std::string p;
  for (const Frame& f : frames_) {
    if (f.object) {
      if (!f.name_set) continue;
      if (!p.empty()) p += '.';
      p += f.name;
    } else if (f.count > 0) {
      p += "[" + std::to_string(f.count - 1) + "]";
    }
  }
  return p;
}

Error Reader::error_at(size_t count, Error::Kind kind,
                       std::initializer_list<std::string_view> values) const {
  return Error(kind, kJsonTexts.format(kind, values), position_of(count), path());
}

void Reader::fail_at(size_t count, Error::Kind kind,
                     std::initializer_list<std::string_view> values) const {
  throw error_at(count, kind, values);
}

Error Reader::error(Error::Kind kind, std::initializer_list<std::string_view> values) const {
  return error_at(pos_, kind, values);
}

Error Reader::error(std::string message) const { return error(Kind::Custom, {message}); }

// The clamp keeps the position within the input when no byte is left to name.
Error Reader::peek_error(Error::Kind kind, std::initializer_list<std::string_view> values) const {
  return error_at(std::min(pos_ + 1, input_.size()), kind, values);
}

Error Reader::error_before_separator(Error::Kind kind) const {
  return error_at(before_separator_, kind, {});
}

Error Reader::invalid_value(std::string_view unexpected, std::string_view expected) const {
  return error(Kind::InvalidValue, {unexpected, expected});
}

Error Reader::invalid_length(uint64_t length, std::string_view expected) const {
  return error(Kind::InvalidLength, {std::to_string(length), expected});
}

Error Reader::missing_field(std::string_view name) const {
  return error(Kind::MissingField, {name});
}

Error Reader::duplicate_field(std::string_view name) const {
  return error(Kind::DuplicateField, {name});
}

Error Reader::unknown_variant(std::string_view name,
                              const std::vector<std::string_view>& names) const {
  // The second slot of this row takes a whole phrase, so the "expected" is added here and not in
  // the table.
  std::string tail = names.empty() ? "there are no variants" : "expected " + one_of(names);
  return error(Kind::UnknownVariant, {name, tail});
}

void Reader::skip_whitespace() {
  while (pos_ < input_.size() && is_whitespace(input_[pos_])) ++pos_;
}

// The caller must have checked that `pos_` is inside the input. This moves `pos_` itself, so the
// comma is already taken when `peek` returns, before `next` is called.
void Reader::take_comma(char close) {
  if (input_[pos_] != ',') fail_at(pos_ + 1, Kind::ExpectedCommaOrClose, {std::string_view(&close, 1)});
  // `lex` first stores the position before any white space; this moves the mark up to the comma,
  // so an error there covers the bytes before the comma.
  before_separator_ = pos_;
  ++pos_;
  skip_whitespace();
  if (pos_ >= input_.size()) fail_at(input_.size(), Kind::EofWhileParsingValue);
  if (input_[pos_] == close) fail_at(pos_ + 1, Kind::TrailingComma);
}

Token Reader::peek() {
  // A token must be lexed just once. `lex` has already moved past the comma or colon, while the
  // frame flags change only in `next`, so a second run would look for the same separator again and
  // fail.
  if (!peeked_) {
    lex();
    peeked_ = true;
  }
  return token_;
}

// Chooses what may come next from the innermost frame. In an object, a fresh frame allows a name
// or "}", a name just taken demands ":", and a finished value demands "," or "}". `pos_` ends at
// the token's first byte, and the token's end goes to `token_end_`.
void Reader::lex() {
  const size_t len = input_.size();
  before_separator_ = pos_;
  if (frames_.empty()) {
    skip_whitespace();
    // `top_done_` is set as soon as the top-level value begins, but it is read only when no frame
    // is open, so it means here that the value is complete.
    if (top_done_) {
      if (pos_ < len) fail_at(pos_ + 1, Kind::TrailingCharacters);
      token_ = Token::EndOfInput;
      token_end_ = pos_;
      return;
    }
    if (pos_ >= len) fail_at(len, Kind::EofWhileParsingValue);
    return lex_value(pos_);
  }
  Frame& f = frames_.back();
  skip_whitespace();
  if (!f.object) {
    if (pos_ >= len) fail_at(len, Kind::EofWhileParsingList);
    char c = input_[pos_];
    // The close is tested before the comma, which lets "[]" and "[1]" end here; "[1,]" is refused
    // inside `take_comma`.
    if (c == ']') {
      token_ = Token::EndArray;
      token_end_ = pos_ + 1;
      return;
    }
    if (f.after_value) take_comma(']');
    return lex_value(pos_);
  }
  if (f.name_set && !f.after_value) {  // a member name was taken: its value follows
    if (pos_ >= len) fail_at(len, Kind::EofWhileParsingObject);
    if (input_[pos_] != ':') fail_at(pos_ + 1, Kind::ExpectedColon);
    ++pos_;
    skip_whitespace();
    if (pos_ >= len) fail_at(len, Kind::EofWhileParsingValue);
    return lex_value(pos_);
  }
  if (pos_ >= len) fail_at(len, Kind::EofWhileParsingObject);
  char c = input_[pos_];
  if (c == '}') {
    // With the name cleared, an error raised once the close has been peeked, such as a missing
    // field, has a path naming the object and not its last member.
    f.name_set = false;
    token_ = Token::EndObject;
    token_end_ = pos_ + 1;
    return;
  }
  if (f.after_value) {
    take_comma('}');
    c = input_[pos_];
  }
  if (c != '"') fail_at(pos_ + 1, Kind::KeyMustBeString);
  lex_string(pos_);
  token_ = Token::Name;
}

// Lexes the value starting at `at`, which must be inside the input. It sets the token, its content
// and `token_end_` but leaves `pos_` alone, so an error built after `peek` can still point at the
// token's start.
void Reader::lex_value(size_t at) {
  char c = input_[at];
  switch (c) {
    case '{':
    case '[':
      // The new container is not yet on the stack, so the 127th level passes and the 128th fails.
      if (frames_.size() >= 127) fail_at(at + 1, Kind::RecursionLimitExceeded);
      token_ = c == '{' ? Token::BeginObject : Token::BeginArray;
      token_end_ = at + 1;
      return;
    case '"':
      lex_string(at);
      token_ = Token::String;
      return;
    case 't':
      boolean_ = true;
      return lex_literal(at, "true", Token::Boolean);
    case 'f':
      boolean_ = false;
      return lex_literal(at, "false", Token::Boolean);
    case 'n':
      return lex_literal(at, "null", Token::Null);
    default:
      if (c == '-' || is_digit(c)) return lex_number(at);
      fail_at(at + 1, Kind::ExpectedValue);
  }
}

// The caller has matched the first letter, so the comparison starts at 1. What follows the word is
// not examined: in "truex" the token is `true`, and the "x" fails when the next token is lexed.
void Reader::lex_literal(size_t at, std::string_view word, Token token) {
  for (size_t j = 1; j < word.size(); ++j) {
    size_t i = at + j;
    if (i >= input_.size()) fail_at(input_.size(), Kind::EofWhileParsingValue);
    if (input_[i] != word[j]) fail_at(i + 1, Kind::ExpectedIdent);
  }
  token_ = token;
  token_end_ = at + word.size();
}

void Reader::lex_string(size_t at) {
  const size_t len = input_.size();
  // Names and strings share this buffer, so peeking at a later string replaces the text of an
  // earlier one. Callers that need to keep it must copy it first.
  string_.clear();
  size_t i = at + 1;
  for (;;) {
    // Plain ASCII is copied a run at a time; a quote, a backslash, a control byte or a byte from
    // 0x80 up ends the run and is handled below.
    size_t run = i;
    while (i < len) {
      auto c = static_cast<unsigned char>(input_[i]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++i;
    }
    string_.append(input_.substr(run, i - run));
    if (i >= len) fail_at(len, Kind::EofWhileParsingString);
    auto c = static_cast<unsigned char>(input_[i]);
    if (c == '"') {
      token_end_ = i + 1;
      return;
    }
    if (c < 0x20) fail_at(i + 1, Kind::ControlCharacter);
    if (c >= 0x80) {
      size_t accepted = 0;
      const size_t width = platform::codec::utf8_sequence(
          platform::codec::ByteView(reinterpret_cast<const uint8_t*>(input_.data()), input_.size()),
          i, accepted);
      if (width == 0) fail_at(i + 1, Kind::InvalidUnicodeCodePoint);
      string_.append(input_.substr(i, width));
      i += width;
      continue;
    }
    // An escape sequence.
    ++i;
    if (i >= len) fail_at(len, Kind::EofWhileParsingString);
    char e = input_[i++];
    switch (e) {
      case '"': string_ += '"'; break;
      case '\\': string_ += '\\'; break;
      case '/': string_ += '/'; break;
      case 'b': string_ += '\b'; break;
      case 'f': string_ += '\f'; break;
      case 'n': string_ += '\n'; break;
      case 'r': string_ += '\r'; break;
      case 't': string_ += '\t'; break;
      case 'u': {
        auto hex4 = [&]() -> uint32_t {
          uint32_t v = 0;
          // `i` advances with each digit, so after four digits it counts the bytes through the
          // last one, which is where the surrogate errors below point.
          for (int k = 0; k < 4; ++k, ++i) {
            if (i >= len) fail_at(len, Kind::EofWhileParsingString);
            int d = platform::codec::hex_digit_value(input_[i]);
            if (d < 0) fail_at(i + 1, Kind::InvalidEscape);
            v = v * 16 + static_cast<uint32_t>(d);
          }
          return v;
        };
        uint32_t cp = hex4();
        // A low half that comes first is refused with the same error kind as a high half followed
        // by an escape that is not a low half.
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail_at(i, Kind::LoneLeadingSurrogate);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (i + 1 >= len || input_[i] != '\\' || input_[i + 1] != 'u')
            fail_at(std::min(i + 1, len), Kind::UnexpectedEndOfHexEscape);
          i += 2;
          uint32_t low = hex4();
          if (low < 0xDC00 || low > 0xDFFF) fail_at(i, Kind::LoneLeadingSurrogate);
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        platform::codec::append_utf8(string_, cp);
        break;
      }
      default:
        fail_at(i, Kind::InvalidEscape);
    }
  }
}

// Checks the grammar first, then picks the narrowest exact kind. The caller guarantees a digit or
// "-" at `at`.
void Reader::lex_number(size_t at) {
  const size_t len = input_.size();
  size_t i = at;
  bool negative = false;
  auto need_digit = [&] {
    // Running out of input is told apart from a wrong byte: "1." ends early, while "1.x" is an
    // invalid number.
    if (i >= len) fail_at(len, Kind::EofWhileParsingValue);
    if (!is_digit(input_[i])) fail_at(i + 1, Kind::InvalidNumber);
  };
  if (input_[i] == '-') {
    negative = true;
    ++i;
    need_digit();
  }
  if (input_[i] == '0') {
    ++i;
    // A leading zero must stand alone before any fraction or exponent, so "01" fails at the "1"
    // while "0.1" passes.
    if (i < len && is_digit(input_[i])) fail_at(i + 1, Kind::InvalidNumber);
  } else {
    while (i < len && is_digit(input_[i])) ++i;
  }
  bool integral = true;
  if (i < len && input_[i] == '.') {
    ++i;
    need_digit();
    while (i < len && is_digit(input_[i])) ++i;
    integral = false;
  }
  if (i < len && (input_[i] == 'e' || input_[i] == 'E')) {
    ++i;
    if (i < len && (input_[i] == '+' || input_[i] == '-')) ++i;
    need_digit();
    while (i < len && is_digit(input_[i])) ++i;
    integral = false;
  }
  number_text_ = input_.substr(at, i - at);
  token_end_ = i;
  if (integral) {
    uint64_t magnitude = 0;
    bool overflow = false;
    for (char c : number_text_.substr(negative ? 1 : 0)) {
      uint64_t d = static_cast<uint64_t>(c - '0');
      // Tests before multiplying, so the sum cannot wrap. With `magnitude` at 1844674407370955161,
      // a next digit of 5 just fits as 2^64 - 1, and a 6 overflows.
      if (magnitude > (UINT64_MAX - d) / 10) {
        overflow = true;
        break;
      }
      magnitude = magnitude * 10 + d;
    }
    if (!overflow && !negative) {
      unsigned_ = magnitude;
      token_ = Token::Unsigned;
      return;
    }
    // The limit is 2^63, one more than the largest positive int64_t, so -9223372036854775808 stays
    // exact. Zero is left out so that "-0" becomes a Float and keeps its sign.
    if (!overflow && negative && magnitude != 0 && magnitude <= (uint64_t{1} << 63)) {
      // Negating in unsigned arithmetic avoids signed overflow for a magnitude of 2^63, which has
      // no positive int64_t form.
      negative_ = static_cast<int64_t>(0 - magnitude);
      token_ = Token::Negative;
      return;
    }
  }
  // Fractions, exponents, -0 and integers beyond 64 bits are floating point.
  double v = 0;
  auto res = std::from_chars(number_text_.data(), number_text_.data() + number_text_.size(), v);
  // `from_chars` reports overflow and underflow alike and leaves `v` unchanged, so the exponent's
  // sign decides: 1e400 fails, while 1e-400 becomes 0.0 and -1e-400 becomes -0.0.
  if (res.ec == std::errc::result_out_of_range) {
    size_t e = number_text_.find_first_of("eE");
    bool tiny = e != std::string_view::npos && e + 1 < number_text_.size() &&
                number_text_[e + 1] == '-';
    if (!tiny) fail_at(i, Kind::NumberOutOfRange);
    v = negative ? -0.0 : 0.0;
  }
  float_ = v;
  token_ = Token::Float;
}

// Commits the peeked token: the frames change first, then `pos_`. If `peek` throws, neither of
// these updates happens.
Token Reader::next() {
  Token t = peek();
  peeked_ = false;
  auto begin_value = [&] {
    if (frames_.empty()) {
      top_done_ = true;
      return;
    }
    Frame& f = frames_.back();
    f.after_value = true;
    if (!f.object) ++f.count;
  };
  switch (t) {
    case Token::BeginObject:
    case Token::BeginArray:
      // The parent must be marked before the new frame is pushed, since `begin_value` works on the
      // last frame. When the child is popped, the parent then already expects a separator or its
      // close.
      begin_value();
      frames_.emplace_back();
      frames_.back().object = t == Token::BeginObject;
      break;
    case Token::EndObject:
    case Token::EndArray:
      frames_.pop_back();
      break;
    case Token::Name: {
      Frame& f = frames_.back();
      // The name is copied because lexing a string value will overwrite `string_`, while the path
      // still needs the name.
      f.name = string_;
      f.name_set = true;
      f.after_value = false;
      break;
    }
    case Token::EndOfInput:
      break;
    default:
      begin_value();
  }
  pos_ = token_end_;
  return t;
}

// In an object the member name must be taken before this call, as a Name is refused. Nested
// content is tracked by a depth count and passes through `next`, so skipped text is checked as
// strictly as text that is read.
void Reader::skip_value() {
  Token t = peek();
  if (t == Token::EndObject || t == Token::EndArray || t == Token::Name ||
      t == Token::EndOfInput)
    throw peek_error(Kind::ExpectedValue);
  next();
  if (t != Token::BeginObject && t != Token::BeginArray) return;
  size_t depth = 1;
  while (depth > 0) {
    t = next();
    if (t == Token::BeginObject || t == Token::BeginArray) ++depth;
    if (t == Token::EndObject || t == Token::EndArray) --depth;
  }
}

void Reader::finish() {
  // Trailing bytes make `peek` throw by itself. The throw below covers a container still open or a
  // top-level value not yet begun, and the order of the tests keeps `peek` from lexing in those
  // cases.
  if (!frames_.empty() || !top_done_ || peek() != Token::EndOfInput)
    throw peek_error(Kind::TrailingCharacters);
}

// Relies on `token_` and the content fields still holding the token in question, so call it after
// `next` and before another `peek`.
std::string Reader::describe_current() const {
  switch (token_) {
    case Token::String:
    case Token::Name: return "string " + platform::codec::quoted(string_);
    case Token::Unsigned: return "integer `" + std::to_string(unsigned_) + "`";
    case Token::Negative: return "integer `" + std::to_string(negative_) + "`";
    case Token::Float: return "floating point `" + format_float(float_) + "`";
    case Token::Boolean: return boolean_ ? "boolean `true`" : "boolean `false`";
    case Token::Null: return "null";
    case Token::BeginArray: return "sequence";
    case Token::BeginObject: return "map";
    default: return "end of value";
  }
}

void Reader::fail_invalid_type(std::string_view expected) {
  Token t = peek();
  if (t == Token::EndObject || t == Token::EndArray || t == Token::EndOfInput)
    throw peek_error(Kind::ExpectedValue);
  // Taking the scalar also moves the path on to it: reading an integer from "[true]" fails at
  // column 5 with path "[0]".
  if (t != Token::BeginArray && t != Token::BeginObject) next();
  throw error(Kind::InvalidType, {describe_current(), expected});
}

bool Reader::read_bool() {
  if (peek() != Token::Boolean) fail_invalid_type("a boolean");
  next();
  return boolean_;
}

std::string Reader::read_string(std::string_view expected) {
  Token t = peek();
  if (t != Token::String && t != Token::Name) fail_invalid_type(expected);
  next();
  return string_;
}

void Reader::read_null(std::string_view expected) {
  if (peek() != Token::Null) fail_invalid_type(expected);
  next();
}

// The number is taken before its range is checked, so the error names its last byte. A negative
// integer is an invalid value, whereas 1.5 is an invalid type.
uint64_t Reader::read_unsigned(uint64_t max, std::string_view expected) {
  switch (peek()) {
    case Token::Unsigned:
      next();
      if (unsigned_ > max) throw invalid_value(describe_current(), expected);
      return unsigned_;
    case Token::Negative:
      next();
      throw invalid_value(describe_current(), expected);
    default:
      fail_invalid_type(expected);
  }
}

// A non-negative token is compared with `max` alone and a negative one with `min` alone, so the
// range must include zero. `read_integer` passes such ranges, for example -128 to 127 for `i8`.
int64_t Reader::read_signed(int64_t min, int64_t max, std::string_view expected) {
  switch (peek()) {
    case Token::Unsigned:
      next();
      if (unsigned_ > static_cast<uint64_t>(max)) throw invalid_value(describe_current(), expected);
      return static_cast<int64_t>(unsigned_);
    case Token::Negative:
      next();
      if (negative_ < min) throw invalid_value(describe_current(), expected);
      return negative_;
    default:
      fail_invalid_type(expected);
  }
}

std::string Reader::read_integer_text(std::string_view expected) {
  Token t = peek();
  // An integer beyond 64 bits arrives as a Float, and the absence of a point or exponent in its
  // text tells it from a real fraction. "-0" passes too. An integer too large for a double has
  // already failed in `lex_number`.
  bool integral = t == Token::Unsigned || t == Token::Negative ||
                  (t == Token::Float &&
                   number_text_.find_first_of(".eE") == std::string_view::npos);
  if (!integral) fail_invalid_type(expected);
  next();
  return std::string(number_text_);
}

}  // namespace platform::json
