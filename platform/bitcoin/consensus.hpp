// The mainchain's consensus encoding of whole values, as bytes and as hex text.
//
// A value type T takes part when it has `template <ByteSink S> void encode(Writer<S>&) const`
// and `static T decode(Reader&)`.
#pragma once

#include <string>
#include <string_view>

#include "platform/bitcoin/hex.hpp"
#include "platform/codec/codec.hpp"

namespace platform::bitcoin {

template <class T>
concept ConsensusEncodable = requires(const T& value, codec::Writer<codec::VectorSink>& w,
                                      codec::Reader& r) {
  value.encode(w);
  { T::decode(r) } -> std::same_as<T>;
};

// The consensus encoding of `value`.
template <ConsensusEncodable T>
codec::Bytes serialize(const T& value) {
  codec::CountingSink counter;
  codec::Writer counting(counter);
  value.encode(counting);
  codec::Bytes out;
  out.reserve(counter.count());  // sized once; also keeps GCC 12 from a false -Wstringop-overflow
  codec::VectorSink sink(out);
  codec::Writer w(sink);
  value.encode(w);
  return out;
}

// The value whose consensus encoding is all of `bytes`. Throws codec::DecodeError when the
// bytes do not decode or when bytes are left over.
template <ConsensusEncodable T>
T deserialize(codec::ByteView bytes) {
  codec::Reader r(bytes);
  T value = T::decode(r);
  if (!r.empty()) throw codec::DecodeError::custom("trailing bytes after the value");
  return value;
}

// Lower-case hex of the consensus encoding, bytes in encoding order ("consensus hex").
template <ConsensusEncodable T>
std::string to_consensus_hex(const T& value) {
  return hex_encode(serialize(value));
}

// The value whose consensus encoding is the bytes of `text`. Throws HexError for text that is
// not hex, codec::DecodeError for bytes that do not decode to exactly one value.
template <ConsensusEncodable T>
T from_consensus_hex(std::string_view text) {
  return deserialize<T>(hex_decode(text));
}

}  // namespace platform::bitcoin
