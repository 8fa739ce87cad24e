// A pull reader of JSON text (RFC 8259) for typed readers that need exact error texts.
//
// The reader hands out one token at a time: `peek` looks at the next token without taking it,
// `next` takes it. Separators (",", ":") and white space are checked and skipped by the reader;
// a malformed document fails at the first fault. Integers are kept exactly: a non-negative
// integer up to 2^64 - 1 is `Unsigned`, a negative one down to -2^63 is `Negative`, any other
// number is `Float` (its text stays available for readers of wider integers).
//
// Errors read "<message> at line L column C". Positions count bytes from 1 on each line; an
// error "at" the reader's position names the last byte taken, an error "at the next byte"
// names the byte that could not be taken. Messages of the typed helpers follow the usual
// conventions; every text is in json.cpp's table, one row per `Error::Kind`.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/error/error.hpp"

namespace platform::json {

struct Position {
  uint64_t line = 1;
  uint64_t column = 0;
};

class Error : public platform::Error {
 public:
  // The variants; their texts are in json.cpp's table. `Custom` carries a text from another
  // error class (a typed reader's own fault).
  enum class Kind : uint8_t {
    Custom,
    ExpectedCommaOrClose,
    EofWhileParsingValue,
    EofWhileParsingList,
    EofWhileParsingObject,
    EofWhileParsingString,
    TrailingComma,
    TrailingCharacters,
    ExpectedColon,
    KeyMustBeString,
    RecursionLimitExceeded,
    ExpectedValue,
    ExpectedIdent,
    ControlCharacter,
    InvalidUnicodeCodePoint,
    InvalidEscape,
    LoneLeadingSurrogate,
    UnexpectedEndOfHexEscape,
    InvalidNumber,
    NumberOutOfRange,
    InvalidType,
    InvalidValue,
    InvalidLength,
    MissingField,
    DuplicateField,
    UnknownVariant,
  };

  // `message` is the variant's text, formatted by the reader.
  Error(Kind kind, std::string message, Position position, std::string path);

  Kind kind() const noexcept { return kind_; }

  // The message without the position.
  const std::string& message() const noexcept { return message_; }
  Position position() const noexcept { return position_; }
  // Where in the document the fault lies: member names and enum variant names joined by ".",
  // list positions as "[i]" (for example "inputs[0].Regular.txid"); empty at the top level.
  const std::string& path() const noexcept { return path_; }

 private:
  Kind kind_;
  std::string message_;
  Position position_;
  std::string path_;
};

enum class Token : uint8_t {
  BeginObject,
  EndObject,
  BeginArray,
  EndArray,
  Name,  // a member name; its text is `string()`
  String,
  Unsigned,
  Negative,
  Float,
  Boolean,
  Null,
  EndOfInput,  // only after the top-level value, when nothing but white space follows
};

// "one of `A`, `B`, `C`" for the names given (also "`A`" and "`A` or `B`").
std::string one_of(const std::vector<std::string_view>& names);

class Reader {
 public:
  // `input` must outlive the reader. At most 127 arrays and objects may be nested.
  explicit Reader(std::string_view input);

  // The kind of the next token, without taking it. Throws on malformed input.
  Token peek();
  // Takes the next token and returns its kind.
  Token next();
  // Takes the next value whole (nested arrays and objects included).
  void skip_value();
  // Checks that only white space follows the top-level value (else TrailingCharacters).
  void finish();

  // Content of the token last taken (or peeked): the unescaped text of a String or Name, the
  // number of an Unsigned/Negative/Float, the value of a Boolean, the source text of a number.
  const std::string& string() const noexcept { return string_; }
  uint64_t unsigned_value() const noexcept { return unsigned_; }
  int64_t negative_value() const noexcept { return negative_; }
  double float_value() const noexcept { return float_; }
  bool boolean_value() const noexcept { return boolean_; }
  std::string_view number_text() const noexcept { return number_text_; }

  // Typed reads of one value with the conventional messages. `read_string` also takes a member
  // name (map keys are read through it).
  bool read_bool();
  std::string read_string(std::string_view expected = "a string");
  void read_null(std::string_view expected = "unit");
  template <class T>
  T read_integer();  // uint8_t ... uint64_t, int8_t ... int64_t; expectation "u8", "i64", ...
  // An unsigned integer up to `max`, with its own expectation text.
  uint64_t read_unsigned(uint64_t max, std::string_view expected);
  int64_t read_signed(int64_t min, int64_t max, std::string_view expected);
  // The exact digits of an integer token (Unsigned, Negative or an integral Float), for readers
  // of integers wider than 64 bits; anything else fails as an invalid type.
  std::string read_integer_text(std::string_view expected);

  // InvalidType, naming what the next value is and `expected`. A scalar is taken first, so
  // the error names its last byte; an array or object is not taken.
  [[noreturn]] void fail_invalid_type(std::string_view expected);
  // Describes the token last taken: string "x", integer `5`, floating point `1.5`,
  // boolean `true`, null, map or sequence.
  std::string describe_current() const;

  // Errors at the reader's position (the last byte taken): a variant with its values, or a
  // text from another error class (`Kind::Custom`).
  Error error(Error::Kind kind, std::initializer_list<std::string_view> values = {}) const;
  Error error(std::string message) const;
  Error invalid_value(std::string_view unexpected, std::string_view expected) const;
  Error invalid_length(uint64_t length, std::string_view expected) const;
  Error missing_field(std::string_view name) const;
  Error duplicate_field(std::string_view name) const;
  Error unknown_variant(std::string_view name, const std::vector<std::string_view>& names) const;
  // An error at the byte after the reader's position (after `peek`: the next token's start).
  Error peek_error(Error::Kind kind, std::initializer_list<std::string_view> values = {}) const;
  // An error at the position before the separator that `peek` skipped (after a value inside
  // an object or array); used for ExpectedValue after a single-member object.
  Error error_before_separator(Error::Kind kind) const;

  Position position() const;
  std::string path() const;

 private:
  struct Frame {
    bool object = false;
    bool after_value = false;  // a member or element has been read
    bool name_set = false;     // object: `name` is the current member
    uint64_t count = 0;        // array: elements begun
    std::string name;
  };

  void lex();
  void lex_value(size_t at);
  void lex_string(size_t at);
  void lex_number(size_t at);
  void lex_literal(size_t at, std::string_view word, Token token);
  void skip_whitespace();
  // Takes the "," at the reader's position and the white space after it; fails unless another
  // member or element (not `close`) follows.
  void take_comma(char close);
  Error error_at(size_t count, Error::Kind kind,
                 std::initializer_list<std::string_view> values) const;
  [[noreturn]] void fail_at(size_t count, Error::Kind kind,
                            std::initializer_list<std::string_view> values = {}) const;
  Position position_of(size_t index) const;

  std::string_view input_;
  size_t pos_ = 0;              // bytes taken
  size_t before_separator_ = 0;
  std::vector<Frame> frames_;
  bool top_done_ = false;
  bool peeked_ = false;
  Token token_ = Token::EndOfInput;
  size_t token_end_ = 0;
  std::string string_;
  uint64_t unsigned_ = 0;
  int64_t negative_ = 0;
  double float_ = 0;
  bool boolean_ = false;
  std::string_view number_text_;
};

template <class T>
T Reader::read_integer() {
  static_assert(sizeof(T) <= 8, "use read_integer_text for wider integers");
  constexpr std::string_view names[2][4] = {{"i8", "i16", "i32", "i64"},
                                            {"u8", "u16", "u32", "u64"}};
  constexpr int width = sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : sizeof(T) == 4 ? 2 : 3;
  constexpr std::string_view name = names[std::is_unsigned_v<T> ? 1 : 0][width];
  if constexpr (std::is_unsigned_v<T>) {
    return static_cast<T>(read_unsigned(static_cast<uint64_t>(T(~T(0))), name));
  } else {
    return static_cast<T>(read_signed(INT64_MIN >> (64 - 8 * sizeof(T)),
                                      INT64_MAX >> (64 - 8 * sizeof(T)), name));
  }
}

}  // namespace platform::json
