#include "lib/util/db/codec.hpp"

namespace halvern::util::db {

UnitKey UnitKeyCodec::decode(ByteView bytes) {
  using platform::codec::DecodeError;
  if (bytes.size() != 1) throw DecodeError::invalid_length(bytes.size(), "the unit key of 1 byte");
  if (bytes[0] != kByte)
    throw DecodeError::custom("invalid unit key byte " + std::to_string(bytes[0]) + ", expected 105");
  return UnitKey{};
}

}  // namespace halvern::util::db
