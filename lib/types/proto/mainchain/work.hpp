// The work of L1 blocks: an unsigned 256-bit number with the few operations the node needs (sums
// along a chain, differences, comparisons, decimal text). Arithmetic is modulo 2^256. A small
// value type of our own, so the many headers that carry a work value stay cheap to include.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace halvern::types::proto::mainchain {

class Work {
 public:
  constexpr Work() = default;
  // Implicit, so small constants read as work (`.work = 1`, `total + 1`).
  constexpr Work(std::uint64_t value) : limbs_{value, 0, 0, 0} {}  // NOLINT(google-explicit-constructor)

  // Its decimal digits.
  std::string str() const;

  Work& operator+=(const Work& other);
  Work& operator-=(const Work& other);
  Work& operator<<=(unsigned bits);
  friend Work operator+(Work a, const Work& b) { return a += b; }
  friend Work operator-(Work a, const Work& b) { return a -= b; }
  friend Work operator<<(Work a, unsigned bits) { return a <<= bits; }

  friend bool operator==(const Work&, const Work&) = default;
  friend std::strong_ordering operator<=>(const Work& a, const Work& b);
  friend std::ostream& operator<<(std::ostream& out, const Work& work);

 private:
  friend Work work_from_le_bytes(const std::array<std::uint8_t, 32>& bytes);
  friend std::array<std::uint8_t, 32> work_to_be_bytes(const Work& work);

  std::array<std::uint64_t, 4> limbs_{};  // least significant first
};

// The number whose little-endian bytes are `bytes` (the enforcer's wire form).
Work work_from_le_bytes(const std::array<std::uint8_t, 32>& bytes);
// The 32 big-endian bytes of `work` (the stored form).
std::array<std::uint8_t, 32> work_to_be_bytes(const Work& work);

}  // namespace halvern::types::proto::mainchain
