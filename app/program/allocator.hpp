// The memory allocator's tuning, set as environment variables of the process before anything
// else runs.
#pragma once

#include <array>
#include <utility>

namespace quorvel_node::program {

// The variables in the order they are set, with their values.
inline constexpr std::array<std::pair<const char*, const char*>, 11> kAllocatorVariables = {{
    {"MIMALLOC_ABANDONED_PAGE_LIMIT", "4"},
    {"MIMALLOC_ABANDONED_PAGE_RESET", "1"},
    {"MIMALLOC_ARENA_LIMIT", "4"},
    {"MIMALLOC_USE_NUMA_NODES", "all"},
    {"MIMALLOC_EAGER_COMMIT", "1"},
    {"MIMALLOC_EAGER_REGION_COMMIT", "1"},
    {"MIMALLOC_SEGMENT_CACHE", "32"},
    {"MIMALLOC_LARGE_OS_PAGES", "1"},
    {"MIMALLOC_RESERVE_HUGE_OS_PAGES", "4"},
    {"MIMALLOC_PAGE_RESET", "0"},
    {"MIMALLOC_SEGMENT_RESET", "0"},
}};

// Sets every variable of the table; a failure is a fatal stop naming the variable and value.
void set_allocator_variables();

}  // namespace quorvel_node::program
