/*
 * Implements the checks and failures behind the binary reader, the counting sink and UTF-8
 * handling. Errors are made by named factories, which pass a kind and its values to a private
 * constructor that formats the text from a constant table. For UTF-8, utf8_sequence judges one
 * sequence at a time, and validate_utf8 walks the input with it and reports the first fault as a
 * Utf8Error.
 */
#include "platform/codec/codec.hpp"

#include <algorithm>

#include "platform/error/texts.hpp"

namespace platform::codec {

namespace {

// The values a factory passes must match the {} marks of its text in number and order, as with the
// index and then the variant count for InvalidVariant.
constexpr platform::TextTable<DecodeError::Kind, 7> kDecodeTexts({
    {DecodeError::Kind::UnexpectedEnd, "io error: unexpected end of file"},
    {DecodeError::Kind::InvalidBool, "invalid u8 while decoding bool, expected 0 or 1, found {}"},
    {DecodeError::Kind::InvalidTag, "tag for enum is not valid, found {}"},
    {DecodeError::Kind::InvalidVariant,
     "invalid value: integer `{}`, expected variant index 0 <= i < {}"},
    {DecodeError::Kind::InvalidUtf8, "string is not valid utf8: {}"},
    {DecodeError::Kind::InvalidLength, "invalid length {}, expected {}"},
    {DecodeError::Kind::Custom, "{}"},
});

constexpr platform::TextTable<EncodeError::Kind, 4> kEncodeTexts({
    {EncodeError::Kind::CountOverflow, "memory allocation failed"},
    {EncodeError::Kind::LengthPrefixOverflow,
     "length {} does not fit the canonical 32-bit length prefix"},
    {EncodeError::Kind::KeyNotString, "key must be a string"},
    {EncodeError::Kind::IntegerBeyondJson, "integer does not fit a JSON number"},
});

}  // namespace

DecodeError::DecodeError(Kind kind, std::initializer_list<std::string_view> values)
    : Error(kDecodeTexts.format(kind, values)), kind_(kind) {}

DecodeError DecodeError::unexpected_end() { return {Kind::UnexpectedEnd, {}}; }
DecodeError DecodeError::invalid_bool(uint8_t found) {
  // The temporary string lives until the return statement completes, which covers the
  // constructor's formatting of the text.
  return {Kind::InvalidBool, {std::to_string(found)}};
}
DecodeError DecodeError::invalid_tag(uint8_t found) {
  return {Kind::InvalidTag, {std::to_string(found)}};
}
DecodeError DecodeError::invalid_variant(uint64_t index, uint64_t variants) {
  return {Kind::InvalidVariant, {std::to_string(index), std::to_string(variants)}};
}
DecodeError DecodeError::invalid_utf8(std::string utf8_error) {
  return {Kind::InvalidUtf8, {utf8_error}};
}
DecodeError DecodeError::invalid_length(uint64_t length, std::string_view expected) {
  return {Kind::InvalidLength, {std::to_string(length), expected}};
}
DecodeError DecodeError::custom(std::string text) { return {Kind::Custom, {text}}; }

EncodeError::EncodeError(Kind kind, std::initializer_list<std::string_view> values)
    : Error(kEncodeTexts.format(kind, values)), kind_(kind) {}

EncodeError EncodeError::count_overflow() { return {Kind::CountOverflow, {}}; }
EncodeError EncodeError::length_prefix_overflow(uint64_t length) {
  return {Kind::LengthPrefixOverflow, {std::to_string(length)}};
}
EncodeError EncodeError::key_not_string() { return {Kind::KeyNotString, {}}; }
EncodeError EncodeError::integer_beyond_json() { return {Kind::IntegerBeyondJson, {}}; }

void CountingSink::write(ByteView bytes) {
  // Compares with the room left instead of adding first, since an unsigned sum would wrap
  // silently. On a throw the count stays unchanged.
  if (bytes.size() > UINT64_MAX - count_) throw EncodeError::count_overflow();
  count_ += bytes.size();
}

void Reader::throw_unexpected_end() { throw DecodeError::unexpected_end(); }

bool Reader::boolean() {
  uint8_t b = u8();
  // The byte is already consumed when this throws, so the reader stands just past it.
  if (b > 1) throw DecodeError::invalid_bool(b);
  return b == 1;
}

size_t Reader::reservation(uint64_t count, size_t min_element_size) const noexcept {
  constexpr uint64_t kZeroSizeCap = 4096;
  // With 100 bytes left and elements of at least 8 bytes the limit is 12, however large the
  // claimed count. The zero-size case is split off to avoid dividing by zero.
  uint64_t limit = min_element_size == 0 ? kZeroSizeCap : remaining() / min_element_size;
  return static_cast<size_t>(std::min(count, limit));
}

std::string Utf8Error::text() const {
  if (error_len)
    return "invalid utf-8 sequence of " + std::to_string(*error_len) + " bytes from index " +
           std::to_string(valid_up_to);
  return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
}

// The caller must ensure i < s.size(), as the lead byte is read unchecked.
size_t utf8_sequence(ByteView s, size_t i, size_t& accepted) {
  const uint8_t b = s[i];
  if (b < 0x80) return 1;
  size_t width;
  uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // Leads C0 and C1 are left out because they could only begin overlong forms of ASCII.
  // Continuation bytes and leads above F4 also fall through to the final else.
  if (b >= 0xC2 && b <= 0xDF) {
    width = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    width = 3;
    // Narrowing the second byte rejects what the lead alone cannot: overlong forms after E0 and
    // F0, surrogates after ED, and code points above U+10FFFF after F4.
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    width = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    accepted = 1;
    return 0;
  }
  for (size_t j = 1; j < width; ++j) {
    if (i + j >= s.size()) {
      accepted = 0;
      return 0;
    }
    const uint8_t c = s[i + j];
    if (c < (j == 1 ? lo : 0x80) || c > (j == 1 ? hi : 0xBF)) {
      // Bytes E2 82 41 fail at j = 2, so accepted is 2; if the input ended after E2 82, it would
      // be 0 instead.
      accepted = j;
      return 0;
    }
  }
  return width;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    // The lead carries the top bits and each later byte six more: U+20AC becomes E2 82 AC.
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

std::optional<Utf8Error> validate_utf8(ByteView s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t accepted = 0;
    const size_t width = utf8_sequence(s, i, accepted);
    if (width == 0) {
      // Since i moves only past whole well-formed sequences, it is the length of the valid prefix
      // here. An accepted of 0 means truncated input, which is reported as an absent error_len.
      if (accepted == 0) return Utf8Error{i, std::nullopt};
      return Utf8Error{i, static_cast<uint8_t>(accepted)};
    }
    i += width;
  }
  return std::nullopt;
}

}  // namespace platform::codec
