// Key and value codecs of typed databases.
//
// A codec C of T has `C::encode(const T&)`, returning a contiguous byte container (or a view
// that lives as long as the argument), and `C::decode(ByteView)`, which reads a T from the
// stored bytes or throws platform::codec::DecodeError.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "platform/codec/codec.hpp"
#include "platform/record/storage.hpp"

namespace halvern::util::db {

using platform::codec::Bytes;
using platform::codec::ByteView;

template <class C, class T>
concept Codec = requires(const T& value, ByteView bytes) {
  {ByteView(C::encode(value))};
  { C::decode(bytes) } -> std::same_as<T>;
};

// Where an encoding is built: on the stack up to kInline bytes (every fixed-size key and
// small record), on the heap beyond. A byte sink for platform::codec::Writer, and a contiguous
// byte range once written.
class EncodeBuffer {
 public:
  static constexpr size_t kInline = 128;

  EncodeBuffer() = default;
  EncodeBuffer(EncodeBuffer&& other) noexcept
      : size_(other.size_), heap_(std::move(other.heap_)), on_heap_(other.on_heap_) {
    if (!on_heap_) std::copy_n(other.inline_.begin(), size_, inline_.begin());
  }
  EncodeBuffer& operator=(EncodeBuffer&&) = delete;

  void write(ByteView bytes) {
    if (!on_heap_ && size_ + bytes.size() <= kInline) {
      std::copy(bytes.begin(), bytes.end(), inline_.begin() + static_cast<std::ptrdiff_t>(size_));
      size_ += bytes.size();
      return;
    }
    spill(bytes);
  }

  const uint8_t* data() const noexcept { return on_heap_ ? heap_.data() : inline_.data(); }
  size_t size() const noexcept { return on_heap_ ? heap_.size() : size_; }
  const uint8_t* begin() const noexcept { return data(); }
  const uint8_t* end() const noexcept { return data() + size(); }

 private:
  void spill(ByteView bytes);

  size_t size_ = 0;
  std::array<uint8_t, kInline> inline_;
  Bytes heap_;
  bool on_heap_ = false;
};

template <class T>
inline constexpr bool kIsByteArray = false;
template <size_t N>
inline constexpr bool kIsByteArray<std::array<uint8_t, N>> = true;

// The storage encoding (the default): reads from the front and ignores bytes after the value.
// Byte arrays are raw, so a 32-byte hash key is its 32 bytes and passes as a view of itself;
// anything else is written once into an EncodeBuffer.
template <class T>
struct Storage {
  static auto encode(const T& value) {
    if constexpr (kIsByteArray<T>) {
      return ByteView(value);
    } else {
      EncodeBuffer out;
      platform::codec::Writer w(out);
      platform::record::write_storage(w, value);
      return out;
    }
  }
  static T decode(ByteView bytes) { return platform::record::from_bytes<T>(bytes); }
  // As decode, into `out`, whose memory a type with its own storage reader may reuse.
  static void decode_into(ByteView bytes, T& out) {
    platform::codec::Reader r(bytes);
    platform::record::read_storage(r, out);
  }
};

// The storage encoding as adapter A writes it (a field adapter, or an element adapter such as
// `platform::record::Each<A>` for a container); decoding as `Storage`.
template <class T, class A>
struct StorageAs {
  static EncodeBuffer encode(const T& value) {
    EncodeBuffer out;
    platform::codec::Writer w(out);
    platform::record::write_storage_as<A>(w, value);
    return out;
  }
  static T decode(ByteView bytes) { return platform::record::from_bytes_as<A, T>(bytes); }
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
    for (size_t i = 0; i < sizeof(T); ++i)
      out[sizeof(T) - 1 - i] = static_cast<uint8_t>(value >> (8 * i));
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
