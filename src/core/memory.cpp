/*
 * Routes allocation either to the process heap or to a caller's callback record. The bv::
 * functions work on a stored record, while the public ones also accept a null record, meaning the
 * C heap. Aligned blocks are built on the plain ones: the original pointer is kept just before the
 * aligned address, so they must be freed with bv_aligned_free and matching callbacks.
 */
#include "memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The process heap. realloc(p, 0) is implementation-defined, so size 0 frees explicitly.
void* heap_malloc(size_t sz, void*) {
    return std::malloc(sz);
}
void* heap_realloc(void* p, size_t sz, void*) {
    if (sz == 0) {
        std::free(p);
        return nullptr;
    }
    return std::realloc(p, sz);
}
void heap_free(void* p, void*) {
    std::free(p);
}

// pUserData counts too: a record with nothing but pUserData set is not empty, so
// copy_allocation_callbacks rejects it instead of storing the defaults.
bool is_empty(const bv_allocation_callbacks& cb) {
    return cb.pUserData == nullptr && cb.onMalloc == nullptr && cb.onRealloc == nullptr &&
           cb.onFree == nullptr;
}

} // namespace

namespace bv {

bv_allocation_callbacks default_allocation_callbacks() {
    bv_allocation_callbacks cb{};
    cb.onMalloc = heap_malloc;
    cb.onRealloc = heap_realloc;
    cb.onFree = heap_free;
    return cb;
}

bool copy_allocation_callbacks(const bv_allocation_callbacks* pSrc, bv_allocation_callbacks* pDst) {
    if (pSrc == nullptr || is_empty(*pSrc)) {
        *pDst = default_allocation_callbacks();
        return true;
    }
    if (pSrc->onFree != nullptr && (pSrc->onMalloc != nullptr || pSrc->onRealloc != nullptr)) {
        *pDst = *pSrc;
        return true;
    }
    *pDst = bv_allocation_callbacks{};
    return false;
}

void* allocate(const bv_allocation_callbacks& cb, size_t bytes) {
    if (cb.onMalloc != nullptr) return cb.onMalloc(bytes, cb.pUserData);
    if (cb.onRealloc != nullptr) return cb.onRealloc(nullptr, bytes, cb.pUserData);
    return nullptr;
}

void release(const bv_allocation_callbacks& cb, void* p) {
    if (p != nullptr && cb.onFree != nullptr) cb.onFree(p, cb.pUserData);
}

// oldBytes matters only without onRealloc, where the fallback needs it to know how much to copy.
// The old block is freed after the new one is filled, so a failed allocation loses no data.
void* resize(const bv_allocation_callbacks& cb, void* p, size_t oldBytes, size_t newBytes) {
    if (cb.onRealloc != nullptr) return cb.onRealloc(p, newBytes, cb.pUserData);
    if (cb.onMalloc == nullptr || cb.onFree == nullptr) return nullptr;
    void* q = cb.onMalloc(newBytes, cb.pUserData);
    if (q == nullptr) return nullptr;
    if (p != nullptr) {
        // A shrinking resize must not copy past the new block.
        std::memcpy(q, p, oldBytes < newBytes ? oldBytes : newBytes);
        cb.onFree(p, cb.pUserData);
    }
    return q;
}

} // namespace bv

extern "C" {

BV_API void* bv_malloc(size_t sz, const bv_allocation_callbacks* pAllocationCallbacks) {
    if (pAllocationCallbacks == nullptr) return std::malloc(sz);
    return bv::allocate(*pAllocationCallbacks, sz);
}

BV_API void* bv_realloc(void* p, size_t sz, const bv_allocation_callbacks* pAllocationCallbacks) {
    if (pAllocationCallbacks == nullptr) return heap_realloc(p, sz, nullptr);
    // There is no allocate-and-copy fallback here: unlike bv::resize, this function is not told
    // the old block's size.
    if (pAllocationCallbacks->onRealloc == nullptr) return nullptr;
    return pAllocationCallbacks->onRealloc(p, sz, pAllocationCallbacks->pUserData);
}

BV_API void bv_free(void* p, const bv_allocation_callbacks* pAllocationCallbacks) {
    if (pAllocationCallbacks == nullptr) {
        std::free(p);
        return;
    }
    bv::release(*pAllocationCallbacks, p);
}

BV_API void* bv_aligned_malloc(size_t sz, size_t alignment,
                               const bv_allocation_callbacks* pAllocationCallbacks) {
    if (alignment == 0) return nullptr;
    // The padding must not wrap: a huge request gives null rather than a tiny block.
    const size_t padding = alignment - 1 + sizeof(void*);
    if (sz > SIZE_MAX - padding) return nullptr;
    void* pBlock = bv_malloc(sz + padding, pAllocationCallbacks);
    if (pBlock == nullptr) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(pBlock);
    // Rounds down to a multiple of alignment, which must be a power of two for the mask to work.
    // With alignment 16 and 8-byte pointers the padding is 23: start 0x1008 gives 0x101F, then
    // 0x1010, leaving exactly the 8 bytes in front that the pointer needs.
    const uintptr_t aligned = (start + padding) & ~static_cast<uintptr_t>(alignment - 1);
    // Copied bytewise because a small alignment can leave this slot misaligned for a pointer.
    std::memcpy(reinterpret_cast<void*>(aligned - sizeof(void*)), &pBlock, sizeof(void*));
    return reinterpret_cast<void*>(aligned);
}

BV_API void bv_aligned_free(void* p, const bv_allocation_callbacks* pAllocationCallbacks) {
    if (p == nullptr) return;
    void* pBlock;
    std::memcpy(&pBlock, static_cast<unsigned char*>(p) - sizeof(void*), sizeof(void*));
    bv_free(pBlock, pAllocationCallbacks);
}

} // extern "C"
