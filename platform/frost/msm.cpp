#include "platform/frost/msm.hpp"

#include <cstdint>
#include <vector>

#include "platform/error/error.hpp"

namespace platform::frost::vartime {
namespace {

// Scalars are below L < 2^253. Signed digits in (-2^(c-1), 2^(c-1)] carry into the next window;
// covering 254 bits leaves the top window at most 2^(c-1), so no carry is left over.
constexpr unsigned kScalarBits = 254;

unsigned window_count(unsigned c) { return (kScalarBits + c - 1) / c; }

// The window width with the fewest additions for n points: windows × (n bucket additions +
// 2 additions per bucket for the running sums).
unsigned window_bits(size_t n) {
  unsigned best = 1;
  double best_cost = 0;
  for (unsigned c = 1; c <= 16; ++c) {
    double cost = window_count(c) * (static_cast<double>(n) + static_cast<double>(1u << c));
    if (c == 1 || cost < best_cost) {
      best = c;
      best_cost = cost;
    }
  }
  return best;
}

// Bits [bit, bit + c) of the little-endian scalar, c ≤ 16.
unsigned bits_at(const Bytes32& s, unsigned bit, unsigned c) {
  uint32_t word = 0;
  for (unsigned i = 0; i < 3 && bit / 8 + i < s.size(); ++i) word |= static_cast<uint32_t>(s[bit / 8 + i]) << (8 * i);
  return (word >> (bit % 8)) & ((1u << c) - 1);
}

// The signed digits of every scalar, window-major: digits[w * n + i].
std::vector<int32_t> recode(std::span<const Scalar> scalars, unsigned c) {
  const size_t n = scalars.size();
  const unsigned windows = window_count(c);
  const int32_t half = 1 << (c - 1), full = 1 << c;
  std::vector<int32_t> digits(windows * n);
  for (size_t i = 0; i < n; ++i) {
    const Bytes32& s = scalars[i].bytes();
    int32_t carry = 0;
    for (unsigned w = 0; w < windows; ++w) {
      int32_t d = static_cast<int32_t>(bits_at(s, w * c, c)) + carry;
      carry = d > half ? 1 : 0;
      digits[w * n + i] = d - carry * full;
    }
  }
  return digits;
}

// Σ d_i·P_i for one window's digits, |d_i| ≤ 2^(c-1): bucket j holds the points whose digit is
// ±(j+1); the running sum from the top bucket down adds bucket j into the total j+1 times.
void window_sum(std::span<const int32_t> digits, std::span<const Element> points, std::vector<Element>& buckets,
                std::vector<uint8_t>& filled, Element& out) {
  std::fill(filled.begin(), filled.end(), 0);
  for (size_t i = 0; i < points.size(); ++i) {
    const int32_t d = digits[i];
    if (d == 0) continue;
    const size_t j = static_cast<size_t>(d > 0 ? d : -d) - 1;
    decaf_255_point_s* bucket = buckets[j].raw();
    if (filled[j]) {
      if (d > 0) {
        decaf_255_point_add(bucket, bucket, points[i].raw());
      } else {
        decaf_255_point_sub(bucket, bucket, points[i].raw());
      }
    } else {
      if (d > 0) {
        *bucket = *points[i].raw();
      } else {
        decaf_255_point_negate(bucket, points[i].raw());
      }
      filled[j] = 1;
    }
  }
  Element running;
  size_t j = buckets.size();
  while (j > 0 && !filled[j - 1]) --j;
  if (j == 0) {
    out = Element();
    return;
  }
  running = buckets[--j];
  out = running;
  while (j-- > 0) {
    if (filled[j]) decaf_255_point_add(running.raw(), running.raw(), buckets[j].raw());
    decaf_255_point_add(out.raw(), out.raw(), running.raw());
  }
}

}  // namespace

Element multi_scalar_mul(std::span<const Scalar> scalars, std::span<const Element> points) {
  if (scalars.size() != points.size()) platform::fatal("multi_scalar_mul: one scalar per point is required");
  const size_t n = points.size();
  if (n == 0) return Element();
  const unsigned c = window_bits(n);
  const unsigned windows = window_count(c);
  const std::vector<int32_t> digits = recode(scalars, c);
  std::vector<Element> buckets(size_t{1} << (c - 1));
  std::vector<uint8_t> filled(buckets.size());

  Element acc, sum;
  for (unsigned w = windows; w-- > 0;) {
    for (unsigned k = 0; k < c && w + 1 < windows; ++k) {
      decaf_255_point_double(sum.raw(), acc.raw());  // the library does not promise in-place doubling
      acc = sum;
    }
    window_sum(std::span<const int32_t>(digits).subspan(w * n, n), points, buckets, filled, sum);
    decaf_255_point_add(acc.raw(), acc.raw(), sum.raw());
  }
  return acc;
}

}  // namespace platform::frost::vartime
