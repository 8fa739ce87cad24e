/*
 * Computes on four 64-bit limbs, least significant first. Sums, differences and byte conversions
 * run from the low limb up, while shifts, comparison and decimal division start at the high limb.
 * A carry or borrow out of the top limb is dropped.
 */
#include "lib/types/proto/mainchain/work.hpp"

#include <algorithm>
#include <ostream>

namespace halvern::types::proto::mainchain {

Work work_from_le_bytes(const std::array<std::uint8_t, 32>& bytes) {
  Work out;
  // Byte 9, for example, lands in limb 1 at bit 8.
  for (std::size_t i = 0; i < bytes.size(); ++i) out.limbs_[i / 8] |= std::uint64_t{bytes[i]} << (8 * (i % 8));
  return out;
}

std::array<std::uint8_t, 32> work_to_be_bytes(const Work& work) {
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[out.size() - 1 - i] = static_cast<std::uint8_t>(work.limbs_[i / 8] >> (8 * (i % 8)));
  }
  return out;
}

Work& Work::operator+=(const Work& other) {
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < limbs_.size(); ++i) {
    const unsigned __int128 sum = static_cast<unsigned __int128>(limbs_[i]) + other.limbs_[i] + carry;
    limbs_[i] = static_cast<std::uint64_t>(sum);
    carry = static_cast<std::uint64_t>(sum >> 64);
  }
  return *this;
}

Work& Work::operator-=(const Work& other) {
  std::uint64_t borrow = 0;
  for (std::size_t i = 0; i < limbs_.size(); ++i) {
    const std::uint64_t subtrahend = other.limbs_[i] + borrow;
    // Adding a borrow to an all-ones limb wraps the subtrahend to 0; the first condition catches
    // that, so the borrow still passes on.
    const bool wraps = subtrahend < borrow || limbs_[i] < subtrahend;
    limbs_[i] -= subtrahend;
    borrow = wraps ? 1 : 0;
  }
  return *this;
}

Work& Work::operator<<=(unsigned bits) {
  if (bits >= 256) return *this = Work();
  const std::size_t whole = bits / 64;
  const unsigned part = bits % 64;
  // Going down from the top reads each source limb before it is overwritten. For a shift by 68,
  // limb 2 becomes limb 1 shifted left by 4 plus the top 4 bits of limb 0.
  for (std::size_t i = limbs_.size(); i-- > 0;) {
    std::uint64_t limb = i >= whole ? limbs_[i - whole] << part : 0;
    // With part 0 this would shift a 64-bit limb right by 64, which is undefined.
    if (part != 0 && i > whole) limb |= limbs_[i - whole - 1] >> (64 - part);
    limbs_[i] = limb;
  }
  return *this;
}

std::strong_ordering operator<=>(const Work& a, const Work& b) {
  for (std::size_t i = a.limbs_.size(); i-- > 0;) {
    if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] <=> b.limbs_[i];
  }
  return std::strong_ordering::equal;
}

std::string Work::str() const {
  std::array<std::uint64_t, 4> rest = limbs_;
  std::string digits;
  // The body runs at least once, so zero gives "0" rather than empty text.
  do {
    // One long division of the 256-bit rest by 10, most significant limb first.
    std::uint64_t remainder = 0;
    for (std::size_t i = rest.size(); i-- > 0;) {
      const unsigned __int128 value = (static_cast<unsigned __int128>(remainder) << 64) | rest[i];
      // The remainder is below 10, so the quotient fits in one limb.
      rest[i] = static_cast<std::uint64_t>(value / 10);
      remainder = static_cast<std::uint64_t>(value % 10);
    }
    digits.push_back(static_cast<char>('0' + remainder));
  } while (std::any_of(rest.begin(), rest.end(), [](std::uint64_t limb) { return limb != 0; }));
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::ostream& operator<<(std::ostream& out, const Work& work) { return out << work.str(); }

}  // namespace halvern::types::proto::mainchain
