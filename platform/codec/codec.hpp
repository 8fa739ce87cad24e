// Byte writer and reader for fixed-width binary encodings.
//
// Writers stream into a sink (a byte buffer, a hasher, a counter), so an encoding can be hashed
// or measured without building its bytes. Readers decode untrusted input: every read is bounded
// by the bytes that remain, and nothing is reserved from an untrusted count beyond what the
// remaining input could hold.
#pragma once

#include <array>
#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/error/error.hpp"

namespace platform::codec {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;
using u128 = unsigned __int128;
using i128 = __int128;

// Failures of decoding. The texts are those every store and peer sees.
class DecodeError : public platform::Error {
 public:
  enum class Kind {
    UnexpectedEnd,   // the input ends inside a value
    InvalidBool,     // a bool byte other than 0 or 1
    InvalidTag,      // an option tag other than 0 or 1
    InvalidVariant,  // an enumeration index past its variants
    InvalidUtf8,     // a text that is not UTF-8
    InvalidLength,   // a count the type does not allow
    Custom,          // a type's own rejection of decoded content
  };

  static DecodeError unexpected_end();
  static DecodeError invalid_bool(uint8_t found);
  static DecodeError invalid_tag(uint8_t found);
  static DecodeError invalid_variant(uint64_t index, uint64_t variants);
  static DecodeError invalid_utf8(std::string utf8_error);
  static DecodeError invalid_length(uint64_t length, std::string_view expected);
  static DecodeError custom(std::string text);

  Kind kind() const noexcept { return kind_; }

 private:
  DecodeError(Kind kind, std::initializer_list<std::string_view> values);
  Kind kind_;
};

// Failure of encoding: a size that its count cannot express, or a value that the encoding
// cannot express.
class EncodeError : public platform::Error {
 public:
  enum class Kind {
    CountOverflow,         // a counted size beyond 64 bits
    LengthPrefixOverflow,  // a length beyond the canonical 32-bit prefix
    KeyNotString,          // a JSON map key whose form is not a string
    IntegerBeyondJson,     // a 128-bit integer outside the 64-bit JSON numbers
  };

  static EncodeError count_overflow();
  static EncodeError length_prefix_overflow(uint64_t length);
  static EncodeError key_not_string();
  static EncodeError integer_beyond_json();

  Kind kind() const noexcept { return kind_; }

 private:
  EncodeError(Kind kind, std::initializer_list<std::string_view> values);
  Kind kind_;
};

// A destination of encoded bytes.
template <class S>
concept ByteSink = requires(S& sink, ByteView bytes) { sink.write(bytes); };

// Appends to a byte vector.
class VectorSink {
 public:
  explicit VectorSink(Bytes& out) : out_(&out) {}
  void write(ByteView bytes) { out_->insert(out_->end(), bytes.begin(), bytes.end()); }

 private:
  Bytes* out_;
};

// Counts bytes without keeping them; overflow of the 64-bit count throws EncodeError.
class CountingSink {
 public:
  void write(ByteView bytes);
  uint64_t count() const noexcept { return count_; }

 private:
  uint64_t count_ = 0;
};

template <class T>
concept FixedInt = std::integral<T> || std::same_as<T, u128> || std::same_as<T, i128>;

// Writes primitive values into a sink.
template <ByteSink Sink>
class Writer {
 public:
  explicit Writer(Sink& sink) : sink_(&sink) {}

  void bytes(ByteView bytes) { sink_->write(bytes); }
  void u8(uint8_t v) { bytes(ByteView(&v, 1)); }
  void boolean(bool v) { u8(v ? 1 : 0); }

  template <FixedInt T>
  void le(T v) {
    std::array<uint8_t, sizeof(T)> b;
    for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(static_cast<u128>(v) >> (8 * i));
    bytes(b);
  }
  template <FixedInt T>
  void be(T v) {
    std::array<uint8_t, sizeof(T)> b;
    for (size_t i = 0; i < sizeof(T); ++i)
      b[sizeof(T) - 1 - i] = static_cast<uint8_t>(static_cast<u128>(v) >> (8 * i));
    bytes(b);
  }
  void f64(double v) { le(std::bit_cast<uint64_t>(v)); }
  void f32(float v) { le(std::bit_cast<uint32_t>(v)); }

  Sink& sink() { return *sink_; }

 private:
  Sink* sink_;
};

// Reads primitive values from the front of a byte string.
class Reader {
 public:
  explicit Reader(ByteView input) : input_(input) {}

  size_t remaining() const noexcept { return input_.size() - pos_; }
  size_t position() const noexcept { return pos_; }
  bool empty() const noexcept { return remaining() == 0; }

  // The next `n` bytes; UnexpectedEnd when fewer remain. Inline: every field of every decoded
  // record comes through here, and a call per field costs as much as the field itself.
  ByteView bytes(uint64_t n) {
    if (n > remaining()) [[unlikely]]
      throw_unexpected_end();
    ByteView out = input_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  template <size_t N>
  std::array<uint8_t, N> array() {
    std::array<uint8_t, N> out;
    auto b = bytes(N);
    std::memcpy(out.data(), b.data(), N);
    return out;
  }
  uint8_t u8() { return bytes(1)[0]; }
  // A 0 or 1 byte; anything else is InvalidBool.
  bool boolean();

  // Integers up to 64 bits are gathered in a 64-bit word, which the compiler turns into one
  // load (and a byte swap for big-endian); a 128-bit accumulator keeps it byte by byte.
  template <FixedInt T>
  T le() {
    using Word = std::conditional_t<(sizeof(T) <= 8), uint64_t, u128>;
    auto b = bytes(sizeof(T));
    Word v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<Word>(b[i]) << (8 * i);
    return static_cast<T>(v);
  }
  template <FixedInt T>
  T be() {
    using Word = std::conditional_t<(sizeof(T) <= 8), uint64_t, u128>;
    auto b = bytes(sizeof(T));
    Word v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v = (v << 8) | b[i];
    return static_cast<T>(v);
  }
  double f64() { return std::bit_cast<double>(le<uint64_t>()); }
  float f32() { return std::bit_cast<float>(le<uint32_t>()); }

  // How many elements to reserve for an untrusted `count` of elements that take at least
  // `min_element_size` bytes each: never more than the remaining input could hold (and at
  // most a fixed cap for zero-size elements). Decoding still reads `count` elements.
  size_t reservation(uint64_t count, size_t min_element_size) const noexcept;

 private:
  [[noreturn]] static void throw_unexpected_end();

  ByteView input_;
  size_t pos_ = 0;
};

// Where UTF-8 validation failed, with the text of the failure.
struct Utf8Error {
  size_t valid_up_to;
  std::optional<uint8_t> error_len;  // absent: the input ended inside a sequence
  std::string text() const;
};
std::optional<Utf8Error> validate_utf8(ByteView bytes);

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at `bytes[i]`, or 0 when it
// is ill-formed; then `accepted` is how many of its bytes were acceptable before the fault, or 0
// when the input ended inside the sequence.
size_t utf8_sequence(ByteView bytes, size_t i, size_t& accepted);

// Appends the code point `c` (at most U+10FFFF) as UTF-8.
void append_utf8(std::string& out, char32_t c);

}  // namespace platform::codec
