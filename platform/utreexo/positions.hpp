// Position arithmetic of the accumulator forest.
//
// A forest with `num_leaves` leaves has `tree_rows(num_leaves)` rows above its bottom row and
// numbers every possible node: row 0 from 0 upwards, then each row above continues the count.
// There is one tree per set bit of `num_leaves`; the tree whose root is on row r holds 2^r leaf
// slots. Roots are kept biggest tree first. Leaf counts are limited to `kMaxLeaves`, so every
// position fits in 64 bits.
#pragma once

#include <cstdint>
#include <optional>

namespace platform::utreexo {

inline constexpr uint64_t kMaxLeaves = uint64_t{1} << 63;

// Rows above the bottom row: the bit width of num_leaves - 1 (0 for 0 and 1 leaves).
uint8_t tree_rows(uint64_t num_leaves);

// The highest position of a forest with `rows` rows.
uint64_t max_position(uint8_t rows);

// Row of `position` (which must not exceed max_position(rows)).
uint8_t detect_row(uint64_t position, uint8_t rows);

// Position of the parent of `position`.
uint64_t parent_position(uint64_t position, uint8_t rows);

// Position of the left child of `position` (which must not be on row 0); the right child is +1.
uint64_t left_child_position(uint64_t position, uint8_t rows);

// Whether a tree has its root on `row`.
bool root_present(uint64_t num_leaves, uint8_t row);

// Position of the root on `row` (meaningful only where root_present).
uint64_t root_position(uint64_t num_leaves, uint8_t row, uint8_t rows);

// Index, in the biggest-first root list, of the root on `row` (which must be present).
size_t root_index(uint64_t num_leaves, uint8_t row);

// Row of the root whose tree covers `position`; nothing when no tree of the forest's shape
// does (or the position is beyond the forest).
std::optional<uint8_t> covering_root_row(uint64_t num_leaves, uint64_t position);

// Whether `position` is the position of a root.
bool is_root_position(uint64_t num_leaves, uint64_t position, uint8_t rows);

}  // namespace platform::utreexo
