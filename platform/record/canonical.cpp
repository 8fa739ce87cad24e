#include "platform/record/canonical.hpp"

#include <limits>
#include <string>

namespace platform::record {

uint32_t canonical_length(size_t n) {
  if (n > std::numeric_limits<uint32_t>::max())
    throw platform::codec::EncodeError("length " + std::to_string(n) +
                                       " does not fit the canonical 32-bit length prefix");
  return static_cast<uint32_t>(n);
}

}  // namespace platform::record
