// The allocation rules every object follows with its stored copy of the callbacks.
#pragma once

#include "brivane.h"

#include <cstddef>

namespace bv {

// Stores the default callbacks (process heap) for a null or all-empty record, the record itself
// when it sets onFree and one of onMalloc and onRealloc. Anything else is invalid: returns false
// and stores an empty record.
bool copy_allocation_callbacks(const bv_allocation_callbacks* pSrc, bv_allocation_callbacks* pDst);
bv_allocation_callbacks default_allocation_callbacks();

// onMalloc(n), else onRealloc(null, n), else null.
void* allocate(const bv_allocation_callbacks& cb, size_t bytes);
// Nothing for a null block; onFree when set.
void release(const bv_allocation_callbacks& cb, void* p);
// onRealloc, else allocate, copy the smaller of the two sizes and free; null (block untouched)
// when neither is possible or the allocation fails.
void* resize(const bv_allocation_callbacks& cb, void* p, size_t oldBytes, size_t newBytes);

} // namespace bv
