#include "thread.h"

#include "memory.h"
#include "os.h"
#include "result.h"

namespace {

struct thread_start_record {
    bv_thread_entry_proc entryProc;
    void* pData;
    bv_allocation_callbacks allocationCallbacks;
    bv_thread_priority priority;
};

} // namespace

namespace bv {

int win32_thread_priority(bv_thread_priority priority) {
    switch (priority) {
        case BV_THREAD_PRIORITY_IDLE: return -15;    // THREAD_PRIORITY_IDLE
        case BV_THREAD_PRIORITY_LOWEST: return -2;   // THREAD_PRIORITY_LOWEST
        case BV_THREAD_PRIORITY_LOW: return -1;      // THREAD_PRIORITY_BELOW_NORMAL
        case BV_THREAD_PRIORITY_NORMAL: return 0;    // THREAD_PRIORITY_NORMAL
        case BV_THREAD_PRIORITY_HIGH: return 1;      // THREAD_PRIORITY_ABOVE_NORMAL
        case BV_THREAD_PRIORITY_HIGHEST: return 2;   // THREAD_PRIORITY_HIGHEST
        case BV_THREAD_PRIORITY_REALTIME: return 15; // THREAD_PRIORITY_TIME_CRITICAL
        default: return 0;
    }
}

// The record is freed before the entry runs, so an entry that never returns leaks nothing. The
// priority is applied by the new thread itself, before its entry, so the entry never runs at the
// wrong level.
uint32_t thread_start_trampoline(void* pStartRecord) {
    auto* record = static_cast<thread_start_record*>(pStartRecord);
    const bv_thread_entry_proc entryProc = record->entryProc;
    void* pData = record->pData;
    const bv_thread_priority priority = record->priority;
    const bv_allocation_callbacks callbacks = record->allocationCallbacks;
    release(callbacks, record);
    os::set_current_thread_priority(priority);
    return entryProc(pData);
}

} // namespace bv

bv_result bv_thread_create(bv_thread* pThread, bv_thread_priority priority, size_t stackSize,
                           bv_thread_entry_proc pEntry, void* pData,
                           const bv_allocation_callbacks* pAllocationCallbacks) {
    bv_allocation_callbacks callbacks;
    bv::copy_allocation_callbacks(pAllocationCallbacks, &callbacks);
    auto* record =
        static_cast<thread_start_record*>(bv::allocate(callbacks, sizeof(thread_start_record)));
    if (record == nullptr) return BV_OUT_OF_MEMORY;
    record->entryProc = pEntry;
    record->pData = pData;
    record->allocationCallbacks = callbacks;
    record->priority = priority;
    const bv_result result = bv::os::thread_create(pThread, stackSize, record);
    if (result != BV_SUCCESS) {
        // No thread started: the record is still ours, and the failure is never reported as
        // success.
        bv::release(callbacks, record);
        return bv::failure(result);
    }
    return BV_SUCCESS;
}

void bv_thread_wait(bv_thread* pThread) {
    bv::os::thread_join(pThread);
}

void bv_sleep(uint32_t milliseconds) {
    bv::os::sleep_ms(milliseconds);
}
