// Key and value codecs of typed databases.
//
// A codec C of T has `C::encode(const T&)`, returning a contiguous byte container (or a view
// that lives as long as the argument), and `C::decode(ByteView)`, which reads a T from the
// stored bytes or throws platform::codec::DecodeError.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <span>

#include "platform/codec/codec.hpp"
#include "platform/record/storage.hpp"

namespace halvern::util::db {

using platform::codec::ByteView;
using platform::codec::Bytes;

template <class C, class T>
concept Codec = requires(const T& value, ByteView bytes) {
  { ByteView(C::encode(value)) };
  { C::decode(bytes) } -> std::same_as<T>;
};

// The storage encoding (the default): reads from the front and ignores bytes after the value.
// Byte arrays are raw, so a 32-byte hash key is its 32 bytes.
template <class T>
struct Storage {
  static Bytes encode(const T& value) { return platform::record::to_bytes(value); }
  static T decode(ByteView bytes) { return platform::record::from_bytes<T>(bytes); }
};

// The bytes as they are, of any length.
struct RawBytes {
  static ByteView encode(const Bytes& value) { return value; }
  static Bytes decode(ByteView bytes) { return Bytes(bytes.begin(), bytes.end()); }
};

// An unsigned integer as big-endian bytes, so that bytewise key order is numeric order.
// Decoding needs at least sizeof(T) bytes and ignores any after them.
template <std::unsigned_integral T>
struct BigEndian {
  static std::array<uint8_t, sizeof(T)> encode(T value) {
    std::array<uint8_t, sizeof(T)> out;
    for (size_t i = 0; i < sizeof(T); ++i) out[sizeof(T) - 1 - i] = static_cast<uint8_t>(value >> (8 * i));
    return out;
  }
  static T decode(ByteView bytes) {
    platform::codec::Reader r(bytes);
    return r.be<T>();
  }
};

// The key of a database that holds a single record.
struct UnitKey {
  friend bool operator==(const UnitKey&, const UnitKey&) = default;
};

// The single byte 0x69; any other stored key fails to decode.
struct UnitKeyCodec {
  static constexpr uint8_t kByte = 0x69;
  static std::array<uint8_t, 1> encode(const UnitKey&) { return {kByte}; }
  static UnitKey decode(ByteView bytes);
};

// The codec a typed database uses for T unless told otherwise.
template <class T>
struct DefaultCodecOf {
  using type = Storage<T>;
};
template <>
struct DefaultCodecOf<UnitKey> {
  using type = UnitKeyCodec;
};
template <class T>
using DefaultCodec = typename DefaultCodecOf<T>::type;

}  // namespace halvern::util::db
