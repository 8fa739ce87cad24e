/*
 * Finds rows, parents, children and roots by bit arithmetic on positions, without reading a node.
 * With 3 rows, row 0 is 0 to 7, row 1 is 8 to 11, row 2 is 12 and 13, and the top is 14. The
 * `rows` passed along with a leaf count must be that count's tree_rows().
 */
#include "platform/utreexo/positions.hpp"

#include <bit>

namespace platform::utreexo {
namespace {

// Left shift that yields 0 once every bit is shifted out (a plain shift by 64 is undefined).
uint64_t shl(uint64_t x, unsigned n) { return n >= 64 ? 0 : x << n; }

// For 63 rows the shift gives 0, and subtracting 1 wraps to the full 64-bit mask.
uint64_t row_mask(uint8_t rows) { return shl(2, rows) - 1; }

}  // namespace

uint8_t tree_rows(uint64_t num_leaves) {
  return num_leaves == 0 ? 0 : static_cast<uint8_t>(std::bit_width(num_leaves - 1));
}

uint64_t max_position(uint8_t rows) { return row_mask(rows) - 1; }

uint8_t detect_row(uint64_t position, uint8_t rows) {
  // The row is the number of leading ones within the forest's rows + 1 bits.
  uint64_t window = shl(position, 63u - rows);
  // With 3 rows, position 12 is 1100 in four bits: two leading ones, row 2.
  return static_cast<uint8_t>(std::countl_one(window));
}

uint64_t parent_position(uint64_t position, uint8_t rows) {
  // With 3 rows, 8 and 9 both give 4 | 8 = 12.
  return (position >> 1) | shl(1, rows);
}

uint64_t left_child_position(uint64_t position, uint8_t rows) {
  return (position << 1) & row_mask(rows);
}

bool root_present(uint64_t num_leaves, uint8_t row) { return ((num_leaves >> row) & 1) != 0; }

uint64_t root_position(uint64_t num_leaves, uint8_t row, uint8_t rows) {
  uint64_t mask = row_mask(rows);
  uint64_t before = num_leaves & shl(mask, row + 1u);
  // For 6 leaves and row 1 of 3: before is 4, shifted is 2 | 120 = 122, and the mask 15 leaves 10,
  // the parent of leaves 4 and 5.
  uint64_t shifted = (before >> row) | shl(mask, rows + 1u - row);
  return shifted & mask;
}

size_t root_index(uint64_t num_leaves, uint8_t row) {
  // Counts the bigger trees, which come first in the list. Row 63 has none above it, and its shift
  // by 64 would be undefined.
  return static_cast<size_t>(std::popcount(row >= 63 ? 0 : num_leaves >> (row + 1)));
}

std::optional<uint8_t> covering_root_row(uint64_t num_leaves, uint64_t position) {
  uint8_t rows = tree_rows(num_leaves);
  if (num_leaves == 0 || position > max_position(rows)) return std::nullopt;
  uint64_t pos = position;
  for (uint8_t row = detect_row(position, rows);; ++row) {
    if (root_present(num_leaves, row) && pos == root_position(num_leaves, row, rows)) return row;
    if (row == rows) return std::nullopt;
    pos = parent_position(pos, rows);
  }
}

bool is_root_position(uint64_t num_leaves, uint64_t position, uint8_t rows) {
  if (position > max_position(rows)) return false;
  uint8_t row = detect_row(position, rows);
  return root_present(num_leaves, row) && position == root_position(num_leaves, row, rows);
}

}  // namespace platform::utreexo
