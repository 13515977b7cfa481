// Shared helpers for the test programs.
#pragma once

#include "brivane.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bvtest {

// Allocation callbacks over the process heap that count calls, remember live blocks and can be
// told to fail from the n-th allocation on.
struct counting_allocator {
    size_t mallocCalls = 0;
    size_t reallocCalls = 0;
    size_t freeCalls = 0;
    size_t failFrom = SIZE_MAX; // allocations numbered from 0; this one and later ones fail
    std::vector<void*> live;

    bv_allocation_callbacks callbacks();
    // Only onMalloc and onFree, or only onRealloc and onFree.
    bv_allocation_callbacks callbacks_without_realloc();
    bv_allocation_callbacks callbacks_realloc_only();
    size_t allocations() const { return mallocCalls + reallocCalls; }
};

} // namespace bvtest
