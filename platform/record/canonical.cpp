/*
 * Checks an element count before narrowing it, so an oversized one throws instead of wrapping.
 */
#include "platform/record/canonical.hpp"

#include <limits>

namespace platform::record {

uint32_t canonical_length(size_t n) {
  if (n > std::numeric_limits<uint32_t>::max())
    throw platform::codec::EncodeError::length_prefix_overflow(n);
  return static_cast<uint32_t>(n);
}

}  // namespace platform::record
