// The byte ring: one producer and one consumer, no locks. Each side owns one encoded offset (bit
// 31 a loop flag toggled at every wrap, bits 0..30 the byte offset) and only reads the other's;
// equal offsets are an empty ring when the flags agree and a full one when they differ.
#include "core/memory.h"

#include <atomic>
#include <cstring>

namespace {

constexpr uint32_t kLoopFlag = 0x80000000u;
constexpr uint32_t kOffsetMask = 0x7FFFFFFFu;
constexpr size_t kMaxRingSize = 2147483584u; // 2^31 - 64
constexpr size_t kStorageAlignment = 64;

uint32_t load(const uint32_t& position) {
    return std::atomic_ref<const uint32_t>(position).load(std::memory_order_seq_cst);
}
void store(uint32_t& position, uint32_t value) {
    std::atomic_ref<uint32_t>(position).store(value, std::memory_order_seq_cst);
}

uint32_t offset_of(uint32_t encoded) {
    return encoded & kOffsetMask;
}
bool flag_of(uint32_t encoded) {
    return (encoded & kLoopFlag) != 0;
}

// Bytes written and not yet read, from one consistent pair of loads.
int32_t distance(const bv_rb& rb, uint32_t readEncoded, uint32_t writeEncoded) {
    int64_t d = int64_t{offset_of(writeEncoded)} - int64_t{offset_of(readEncoded)};
    if (flag_of(readEncoded) != flag_of(writeEncoded)) d += rb.subbufferSizeInBytes;
    return static_cast<int32_t>(d);
}

uint32_t readable(const bv_rb& rb) {
    const int32_t d = distance(rb, load(rb.readPosition), load(rb.writePosition));
    return d > 0 ? static_cast<uint32_t>(d) : 0;
}
uint32_t writable(const bv_rb& rb) {
    const int32_t d = distance(rb, load(rb.readPosition), load(rb.writePosition));
    return d >= 0 ? rb.subbufferSizeInBytes - static_cast<uint32_t>(d) : rb.subbufferSizeInBytes;
}

// Moves one side's offset on by `bytes`, which the caller has bounded by what is available to that
// side, so the side never overtakes the other; reaching the end wraps and toggles the flag.
void advance(const bv_rb& rb, uint32_t& position, uint32_t bytes) {
    const uint32_t encoded = load(position);
    uint32_t offset = offset_of(encoded) + bytes;
    uint32_t flag = encoded & kLoopFlag;
    if (offset >= rb.subbufferSizeInBytes) {
        offset -= rb.subbufferSizeInBytes;
        flag ^= kLoopFlag;
    }
    store(position, offset | flag);
}

void* at(const bv_rb& rb, uint32_t encoded) {
    return static_cast<unsigned char*>(rb.pBuffer) + offset_of(encoded);
}

bv_result commit(bv_rb* pRB, uint32_t& position, size_t sizeInBytes, const void* pBufferOut,
                 uint32_t available) {
    if (pRB == nullptr) return BV_INVALID_ARGS;
    const uint32_t encoded = load(position);
    // A commit must follow its acquire, and cannot hand over more than that region could hold.
    if (pBufferOut != at(*pRB, encoded)) return BV_INVALID_ARGS;
    if (sizeInBytes > available || sizeInBytes > pRB->subbufferSizeInBytes - offset_of(encoded)) {
        return BV_INVALID_ARGS;
    }
    advance(*pRB, position, static_cast<uint32_t>(sizeInBytes));
    return bv_rb_pointer_distance(pRB) == 0 ? BV_AT_END : BV_SUCCESS;
}

bv_result seek(bv_rb* pRB, uint32_t& position, size_t offsetInBytes, uint32_t available) {
    if (pRB == nullptr || offsetInBytes > pRB->subbufferSizeInBytes) return BV_INVALID_ARGS;
    // The other side only ever adds to what is available here, so clamping to a snapshot is safe.
    const uint32_t bytes =
        offsetInBytes < available ? static_cast<uint32_t>(offsetInBytes) : available;
    advance(*pRB, position, bytes);
    return BV_SUCCESS;
}

void* allocate_ring_storage(const bv_allocation_callbacks& cb, size_t bytes) {
    // Room to move the start up to the next multiple of 64 past an 8-byte slot that keeps the
    // allocator's own pointer.
    if (bytes > SIZE_MAX - kStorageAlignment - sizeof(void*)) return nullptr;
    void* block = bv::allocate(cb, bytes + kStorageAlignment - 1 + sizeof(void*));
    if (block == nullptr) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(block) + sizeof(void*);
    const uintptr_t aligned = (start + kStorageAlignment - 1) & ~uintptr_t{kStorageAlignment - 1};
    std::memcpy(reinterpret_cast<void*>(aligned - sizeof(void*)), &block, sizeof(void*));
    return reinterpret_cast<void*>(aligned);
}

void free_ring_storage(const bv_allocation_callbacks& cb, void* storage) {
    if (storage == nullptr) return;
    void* block;
    std::memcpy(&block, static_cast<unsigned char*>(storage) - sizeof(void*), sizeof(void*));
    bv::release(cb, block);
}

} // namespace

extern "C" {

BV_API bv_result bv_rb_init_ex(size_t subbufferSizeInBytes, size_t subbufferCount,
                               size_t subbufferStrideInBytes, void* pOptionalPreallocatedBuffer,
                               const bv_allocation_callbacks* pAllocationCallbacks, bv_rb* pRB) {
    if (pRB == nullptr || subbufferSizeInBytes == 0 || subbufferCount == 0 ||
        subbufferSizeInBytes > kMaxRingSize) {
        return BV_INVALID_ARGS;
    }
    // Counts and strides are stored in 32 bits. In a caller's buffer, a stride shorter than a
    // sub-buffer would overlap its neighbours (owned storage picks its own stride).
    if (subbufferCount > 0xFFFFFFFFu || subbufferStrideInBytes > 0xFFFFFFFFu ||
        (pOptionalPreallocatedBuffer != nullptr && subbufferStrideInBytes != 0 &&
         subbufferStrideInBytes < subbufferSizeInBytes)) {
        return BV_INVALID_ARGS;
    }
    std::memset(pRB, 0, sizeof(*pRB));
    if (!bv::copy_allocation_callbacks(pAllocationCallbacks, &pRB->allocationCallbacks)) {
        return BV_INVALID_ARGS;
    }
    pRB->subbufferSizeInBytes = static_cast<uint32_t>(subbufferSizeInBytes);
    pRB->subbufferCount = static_cast<uint32_t>(subbufferCount);

    if (pOptionalPreallocatedBuffer != nullptr) {
        const size_t stride =
            subbufferStrideInBytes != 0 ? subbufferStrideInBytes : subbufferSizeInBytes;
        size_t total;
        if (__builtin_mul_overflow(stride, subbufferCount, &total)) return BV_INVALID_ARGS;
        pRB->subbufferStrideInBytes = static_cast<uint32_t>(subbufferStrideInBytes);
        pRB->pBuffer = pOptionalPreallocatedBuffer;
        return BV_SUCCESS;
    }

    // Owned storage: every sub-buffer starts on a 64-byte boundary.
    const size_t stride = (subbufferSizeInBytes + kStorageAlignment - 1) & ~(kStorageAlignment - 1);
    size_t total;
    if (__builtin_mul_overflow(stride, subbufferCount, &total)) return BV_INVALID_ARGS;
    pRB->subbufferStrideInBytes = static_cast<uint32_t>(stride);
    pRB->pBuffer = allocate_ring_storage(pRB->allocationCallbacks, total);
    if (pRB->pBuffer == nullptr) return BV_OUT_OF_MEMORY;
    std::memset(pRB->pBuffer, 0, total);
    pRB->ownsStorage = BV_TRUE;
    return BV_SUCCESS;
}

BV_API bv_result bv_rb_init(size_t bufferSizeInBytes, void* pOptionalPreallocatedBuffer,
                            const bv_allocation_callbacks* pAllocationCallbacks, bv_rb* pRB) {
    return bv_rb_init_ex(bufferSizeInBytes, 1, 0, pOptionalPreallocatedBuffer, pAllocationCallbacks,
                         pRB);
}

BV_API void bv_rb_uninit(bv_rb* pRB) {
    if (pRB == nullptr) return;
    if (pRB->ownsStorage) {
        free_ring_storage(pRB->allocationCallbacks, pRB->pBuffer);
        pRB->pBuffer = nullptr;
        pRB->ownsStorage = BV_FALSE;
    }
}

BV_API void bv_rb_reset(bv_rb* pRB) {
    if (pRB == nullptr) return;
    store(pRB->readPosition, 0);
    store(pRB->writePosition, 0);
}

BV_API bv_result bv_rb_acquire_read(bv_rb* pRB, size_t* pSizeInBytes, void** ppBufferOut) {
    if (pRB == nullptr || pSizeInBytes == nullptr || ppBufferOut == nullptr) return BV_INVALID_ARGS;
    const uint32_t r = load(pRB->readPosition);
    const uint32_t w = load(pRB->writePosition);
    // A region never wraps: the rest is acquired after this one is committed.
    const uint32_t end = flag_of(r) == flag_of(w) ? offset_of(w) : pRB->subbufferSizeInBytes;
    const size_t region = end - offset_of(r);
    if (*pSizeInBytes > region) *pSizeInBytes = region;
    *ppBufferOut = at(*pRB, r);
    return BV_SUCCESS;
}

BV_API bv_result bv_rb_commit_read(bv_rb* pRB, size_t sizeInBytes, void* pBufferOut) {
    if (pRB == nullptr) return BV_INVALID_ARGS;
    return commit(pRB, pRB->readPosition, sizeInBytes, pBufferOut, readable(*pRB));
}

BV_API bv_result bv_rb_acquire_write(bv_rb* pRB, size_t* pSizeInBytes, void** ppBufferOut) {
    if (pRB == nullptr || pSizeInBytes == nullptr || ppBufferOut == nullptr) return BV_INVALID_ARGS;
    const uint32_t r = load(pRB->readPosition);
    const uint32_t w = load(pRB->writePosition);
    const uint32_t end = flag_of(r) != flag_of(w) ? offset_of(r) : pRB->subbufferSizeInBytes;
    const size_t region = end - offset_of(w);
    if (*pSizeInBytes > region) *pSizeInBytes = region;
    *ppBufferOut = at(*pRB, w);
    if (pRB->zeroOnWriteAcquire) std::memset(*ppBufferOut, 0, *pSizeInBytes);
    return BV_SUCCESS;
}

BV_API bv_result bv_rb_commit_write(bv_rb* pRB, size_t sizeInBytes, void* pBufferOut) {
    if (pRB == nullptr) return BV_INVALID_ARGS;
    return commit(pRB, pRB->writePosition, sizeInBytes, pBufferOut, writable(*pRB));
}

BV_API bv_result bv_rb_seek_read(bv_rb* pRB, size_t offsetInBytes) {
    if (pRB == nullptr) return BV_INVALID_ARGS;
    return seek(pRB, pRB->readPosition, offsetInBytes, readable(*pRB));
}

BV_API bv_result bv_rb_seek_write(bv_rb* pRB, size_t offsetInBytes) {
    if (pRB == nullptr) return BV_INVALID_ARGS;
    return seek(pRB, pRB->writePosition, offsetInBytes, writable(*pRB));
}

BV_API int32_t bv_rb_pointer_distance(bv_rb* pRB) {
    if (pRB == nullptr) return 0;
    return distance(*pRB, load(pRB->readPosition), load(pRB->writePosition));
}

BV_API uint32_t bv_rb_available_read(bv_rb* pRB) {
    return pRB == nullptr ? 0 : readable(*pRB);
}

BV_API uint32_t bv_rb_available_write(bv_rb* pRB) {
    return pRB == nullptr ? 0 : writable(*pRB);
}

BV_API size_t bv_rb_get_subbuffer_size(bv_rb* pRB) {
    return pRB == nullptr ? 0 : pRB->subbufferSizeInBytes;
}

BV_API size_t bv_rb_get_subbuffer_stride(bv_rb* pRB) {
    if (pRB == nullptr) return 0;
    return pRB->subbufferStrideInBytes != 0 ? pRB->subbufferStrideInBytes
                                            : pRB->subbufferSizeInBytes;
}

BV_API size_t bv_rb_get_subbuffer_offset(bv_rb* pRB, size_t subbufferIndex) {
    if (pRB == nullptr) return 0;
    return subbufferIndex * bv_rb_get_subbuffer_stride(pRB);
}

BV_API void* bv_rb_get_subbuffer_ptr(bv_rb* pRB, size_t subbufferIndex, void* pBuffer) {
    if (pRB == nullptr) return nullptr;
    return static_cast<unsigned char*>(pBuffer) + bv_rb_get_subbuffer_offset(pRB, subbufferIndex);
}

} // extern "C"
