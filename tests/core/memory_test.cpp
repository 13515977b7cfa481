/*
 * Checks the allocation layer at two levels: the C calls bv_malloc, bv_realloc, bv_free and their
 * aligned variants, and the bv:: helpers that copy a callback record and allocate, resize and
 * release through it. Most tests go through a counting_allocator, whose call counters and list of
 * live blocks show which callback ran and whether a block was left over. With a null record the
 * default heap serves, and only returned pointers and memory contents can be judged. The allocator
 * has to outlive the records made from it, because their user data points back at it.
 */
#include "core/memory.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

using bvtest::counting_allocator;

TEST(Memory, MallocThroughRecord) {
    counting_allocator a;
    bv_allocation_callbacks cb = a.callbacks();
    void* p = bv_malloc(16, &cb);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(a.mallocCalls, 1u);
    bv_free(p, &cb);
    EXPECT_EQ(a.freeCalls, 1u);
    EXPECT_TRUE(a.live.empty());

    // Only onRealloc: allocation goes through onRealloc with a null block.
    bv_allocation_callbacks reallocOnly = a.callbacks_realloc_only();
    p = bv_malloc(16, &reallocOnly);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(a.reallocCalls, 1u);
    bv_free(p, &reallocOnly);

    // Neither: null, and nothing is called.
    bv_allocation_callbacks none{&a, nullptr, nullptr, nullptr};
    EXPECT_EQ(bv_malloc(16, &none), nullptr);
    // The total stays at 2, one onMalloc and one onRealloc from above, so the request through the
    // empty record added nothing.
    EXPECT_EQ(a.allocations(), 2u);
}

TEST(Memory, NullRecordUsesTheHeap) {
    void* p = bv_malloc(32, nullptr);
    ASSERT_NE(p, nullptr);
    // Fills the whole block so that byte 31, the last of the old size, can prove that growing to
    // 64 kept the contents.
    std::memset(p, 0xAB, 32);
    p = bv_realloc(p, 64, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(p)[31], 0xAB);
    // Null is the normal result of a release here, not a failed allocation. The old block is gone,
    // so p is assigned again before its next use.
    EXPECT_EQ(bv_realloc(p, 0, nullptr), nullptr); // size 0 releases
    bv_free(nullptr, nullptr);                     // harmless
    p = bv_realloc(nullptr, 8, nullptr);           // null block allocates
    ASSERT_NE(p, nullptr);
    bv_free(p, nullptr);
}

TEST(Memory, ReallocWithoutOnReallocLeavesTheBlock) {
    counting_allocator a;
    bv_allocation_callbacks cb = a.callbacks_without_realloc();
    void* p = bv_malloc(8, &cb);
    ASSERT_NE(p, nullptr);
    // This call is not told the old size, so without onRealloc it cannot copy and has to fail.
    // bv::resize takes the old size and can emulate the move.
    EXPECT_EQ(bv_realloc(p, 16, &cb), nullptr);
    EXPECT_EQ(a.live.size(), 1u);
    EXPECT_EQ(a.live[0], p);
    bv_free(p, &cb);
}

TEST(Memory, FreeWithoutOnFreeDoesNothing) {
    counting_allocator a;
    bv_allocation_callbacks cb = a.callbacks();
    void* p = bv_malloc(8, &cb);
    // Only onFree is removed from the copy, so the block survives the first free and can still be
    // released through cb at the end.
    bv_allocation_callbacks noFree = cb;
    noFree.onFree = nullptr;
    bv_free(p, &noFree);
    EXPECT_EQ(a.freeCalls, 0u);
    bv_free(nullptr, &cb); // a null block is never handed to onFree
    EXPECT_EQ(a.freeCalls, 0u);
    bv_free(p, &cb);
}

TEST(Memory, AlignedAllocation) {
    void* p = bv_aligned_malloc(100, 64, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    std::memset(p, 0, 100);
    bv_aligned_free(p, nullptr);

    counting_allocator a;
    bv_allocation_callbacks cb = a.callbacks();
    // The range starts below the size of a pointer, where the slot in front of the block must
    // still fit, and ends far above what malloc normally guarantees.
    for (size_t alignment : {1u, 2u, 8u, 16u, 64u, 4096u}) {
        void* q = bv_aligned_malloc(100, alignment, &cb);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % alignment, 0u);
        // The slot before the block holds the underlying block's start.
        void* start;
        // memcpy reads the slot without assuming pointer alignment, which the small alignments do
        // not promise.
        std::memcpy(&start, static_cast<unsigned char*>(q) - sizeof(void*), sizeof(void*));
        ASSERT_EQ(a.live.size(), 1u);
        EXPECT_EQ(start, a.live[0]);
        EXPECT_GE(reinterpret_cast<uintptr_t>(q) + 100,
                  reinterpret_cast<uintptr_t>(start) + sizeof(void*));
        bv_aligned_free(q, &cb);
        EXPECT_TRUE(a.live.empty()) << "alignment " << alignment;
    }
    // Null has no slot in front of it, so it must be caught before the start pointer is looked up.
    bv_aligned_free(nullptr, &cb);
}

TEST(Memory, AlignedAllocationRefusesBadRequests) {
    counting_allocator a;
    bv_allocation_callbacks cb = a.callbacks();
    EXPECT_EQ(bv_aligned_malloc(100, 0, &cb), nullptr);
    EXPECT_EQ(a.allocations(), 0u);
    // size + alignment - 1 + pointer size would wrap: no tiny block.
    EXPECT_EQ(bv_aligned_malloc(SIZE_MAX - 10, 64, &cb), nullptr);
    // Even alignment 1 can overflow through the pointer slot alone: with 8-byte pointers, SIZE_MAX
    // + 8 would wrap to 7.
    EXPECT_EQ(bv_aligned_malloc(SIZE_MAX, 1, &cb), nullptr);
    EXPECT_EQ(a.allocations(), 0u);
}

// A null or all-null record is replaced by working defaults. Otherwise the record needs onFree
// together with onMalloc or onRealloc, or the copy is refused.
TEST(AllocationCallbacks, CopyRule) {
    counting_allocator a;
    bv_allocation_callbacks out;
    ASSERT_TRUE(bv::copy_allocation_callbacks(nullptr, &out));
    EXPECT_NE(out.onMalloc, nullptr);
    EXPECT_NE(out.onFree, nullptr);
    EXPECT_EQ(out.pUserData, nullptr);

    bv_allocation_callbacks empty{};
    ASSERT_TRUE(bv::copy_allocation_callbacks(&empty, &out));
    EXPECT_NE(out.onMalloc, nullptr);

    bv_allocation_callbacks full = a.callbacks();
    ASSERT_TRUE(bv::copy_allocation_callbacks(&full, &out));
    EXPECT_EQ(out.onMalloc, full.onMalloc);
    EXPECT_EQ(out.pUserData, &a);

    bv_allocation_callbacks reallocOnly = a.callbacks_realloc_only();
    EXPECT_TRUE(bv::copy_allocation_callbacks(&reallocOnly, &out));

    const bv_allocation_callbacks invalid[] = {
        {&a, full.onMalloc, nullptr, nullptr},  // no onFree
        {&a, nullptr, nullptr, full.onFree},    // onFree alone
        {&a, nullptr, full.onRealloc, nullptr}, // no onFree
        {&a, nullptr, nullptr, nullptr},        // user data without callbacks
    };
    for (const auto& record : invalid) {
        EXPECT_FALSE(bv::copy_allocation_callbacks(&record, &out));
        // On the first pass out still holds the onFree of the realloc-only record, so the null
        // checks show that a refused copy clears its output.
        EXPECT_EQ(out.onMalloc, nullptr);
        EXPECT_EQ(out.onFree, nullptr);
    }
}

TEST(AllocationCallbacks, ResizeEmulationCopiesTheSmallerSize) {
    counting_allocator a;
    const bv_allocation_callbacks cb = a.callbacks_without_realloc();
    auto* p = static_cast<unsigned char*>(bv::allocate(cb, 64));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; ++i)
        p[i] = static_cast<unsigned char>(i);
    // Shrinking: only 16 bytes may be copied (the sanitizer run catches an overrun).
    auto* q = static_cast<unsigned char*>(bv::resize(cb, p, 64, 16));
    ASSERT_NE(q, nullptr);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(q[i], i);
    auto* r = static_cast<unsigned char*>(bv::resize(cb, q, 16, 128));
    ASSERT_NE(r, nullptr);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(r[i], i);
    // Each resize allocated a new block and released the old one, so only r is left.
    EXPECT_EQ(a.live.size(), 1u);
    bv::release(cb, r);
    EXPECT_TRUE(a.live.empty());

    // A failed allocation leaves the old block alone.
    a.failFrom = a.allocations();
    // The allocator now refuses requests, so the block comes from std::malloc and is entered in
    // live by hand for the later release to find.
    void* s = std::malloc(8);
    a.live.push_back(s);
    EXPECT_EQ(bv::resize(cb, s, 8, 32), nullptr);
    EXPECT_EQ(a.live.size(), 1u);
    a.failFrom = SIZE_MAX;
    bv::release(cb, s);

    // Neither onRealloc nor both of onMalloc and onFree: the resize fails.
    const bv_allocation_callbacks freeOnly{&a, nullptr, nullptr, cb.onFree};
    // &a serves as a non-null pointer that is not a heap block, so the resize has to fail before
    // it hands the pointer to onFree.
    EXPECT_EQ(bv::resize(freeOnly, &a, 8, 16), nullptr);
}
