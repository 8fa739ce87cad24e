/*
 * Moves an encoding that outgrows EncodeBuffer's inline array onto the heap, and decodes the unit
 * key.
 */
#include "lib/util/db/codec.hpp"

namespace halvern::util::db {

void EncodeBuffer::spill(ByteView bytes) {
  if (!on_heap_) {
    heap_.reserve(2 * (size_ + bytes.size()));
    heap_.assign(inline_.begin(), inline_.begin() + static_cast<std::ptrdiff_t>(size_));
    on_heap_ = true;
  }
  // From here size_ keeps its old value, because size() reads heap_ once on_heap_ is set.
  heap_.insert(heap_.end(), bytes.begin(), bytes.end());
}

UnitKey UnitKeyCodec::decode(ByteView bytes) {
  using platform::codec::DecodeError;
  if (bytes.size() != 1) throw DecodeError::invalid_length(bytes.size(), "the unit key of 1 byte");
  if (bytes[0] != kByte)
    throw DecodeError::custom("invalid unit key byte " + std::to_string(bytes[0]) + ", expected 105");
  return UnitKey{};
}

}  // namespace halvern::util::db
