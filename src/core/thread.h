// Library-internal threads: a start record carries the entry through the platform layer and is
// freed by the new thread before the entry runs.
#pragma once

#include "brivane.h"

#include <cstddef>
#include <cstdint>

typedef uint32_t (*bv_thread_entry_proc)(void* pData);

// Starts pEntry(pData) on a new thread. The start record comes from pAllocationCallbacks (null:
// the process heap). Fails with BV_OUT_OF_MEMORY or the translated system error, never with
// BV_SUCCESS when no thread was started. A priority that cannot be applied is ignored.
bv_result bv_thread_create(bv_thread* pThread, bv_thread_priority priority, size_t stackSize,
                           bv_thread_entry_proc pEntry, void* pData,
                           const bv_allocation_callbacks* pAllocationCallbacks);
// Waits for the thread to end and releases its handle.
void bv_thread_wait(bv_thread* pThread);
void bv_sleep(uint32_t milliseconds);

namespace bv {
// How a priority level maps onto Windows' levels; any other value is THREAD_PRIORITY_NORMAL.
int win32_thread_priority(bv_thread_priority priority);
} // namespace bv
