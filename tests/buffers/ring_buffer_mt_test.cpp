// A producer and a consumer thread on one ring; also run under ThreadSanitizer.
#include "core/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

namespace {

constexpr uint64_t kWords = 2000000; // a few seconds, and some more under the sanitizers

struct shared {
    bv_pcm_rb rb;
    std::atomic<bool> failed{false};
    // Needs no atomic: the consumer alone writes it, and the test reads it after both threads have
    // been joined.
    uint64_t mismatchAt = 0;
};

// Numbers the frames, low half in the first channel and high half in the second, so the consumer
// can check their order without other shared state. A full ring gives a region of 0 frames and the
// loop simply tries again.
uint32_t producer(void* p) {
    auto* s = static_cast<shared*>(p);
    uint64_t next = 0;
    uint32_t variety = 1;
    while (next < kWords) {
        variety = variety * 1103515245u + 12345u;
        uint32_t frames = 1 + (variety >> 16) % 97; // odd sizes, so that regions end anywhere
        void* region = nullptr;
        if (bv_pcm_rb_acquire_write(&s->rb, &frames, &region) != BV_SUCCESS) return 1;
        // Trims the last region so that exactly kWords frames are sent; a commit may be smaller
        // than what was acquired.
        if (frames > kWords - next) frames = static_cast<uint32_t>(kWords - next);
        auto* words = static_cast<uint32_t*>(region);
        for (uint32_t i = 0; i < frames; ++i) {
            words[2 * i] = static_cast<uint32_t>(next);
            // The sequence stays below 2^32, so this channel holds the bare pattern, and a slip by
            // one sample cannot pass for a frame number.
            words[2 * i + 1] = static_cast<uint32_t>(next >> 32) ^ 0xA5A5A5A5u;
            ++next;
        }
        const bv_result r = bv_pcm_rb_commit_write(&s->rb, frames, region);
        if (r != BV_SUCCESS && r != BV_AT_END) return 2;
    }
    return 0;
}

uint32_t consumer(void* p) {
    auto* s = static_cast<shared*>(p);
    uint64_t expected = 0;
    uint32_t variety = 7;
    while (expected < kWords) {
        variety = variety * 1103515245u + 12345u;
        uint32_t frames = 1 + (variety >> 16) % 89;
        void* region = nullptr;
        if (bv_pcm_rb_acquire_read(&s->rb, &frames, &region) != BV_SUCCESS) return 1;
        const auto* words = static_cast<const uint32_t*>(region);
        for (uint32_t i = 0; i < frames; ++i) {
            if (words[2 * i] != static_cast<uint32_t>(expected) ||
                words[2 * i + 1] != (static_cast<uint32_t>(expected >> 32) ^ 0xA5A5A5A5u)) {
                s->mismatchAt = expected;
                s->failed = true;
                return 3;
            }
            ++expected;
        }
        const bv_result r = bv_pcm_rb_commit_read(&s->rb, frames, region);
        if (r != BV_SUCCESS && r != BV_AT_END) return 2;
    }
    return 0;
}

} // namespace

TEST(RingBufferThreads, SequenceCrossesWithoutLossOrReordering) {
    // Size 1 wraps at each frame, 37 is smaller than many requests, and 1024 is larger than any of
    // them.
    for (uint32_t size : {1u, 37u, 1024u}) {
        shared s;
        ASSERT_EQ(bv_pcm_rb_init(bv_format_s32, 2, size, nullptr, nullptr, &s.rb), BV_SUCCESS);
        bv_thread a, b;
        ASSERT_EQ(bv_thread_create(&a, BV_THREAD_PRIORITY_NORMAL, 0, producer, &s, nullptr),
                  BV_SUCCESS);
        ASSERT_EQ(bv_thread_create(&b, BV_THREAD_PRIORITY_NORMAL, 0, consumer, &s, nullptr),
                  BV_SUCCESS);
        bv_thread_wait(&a);
        bv_thread_wait(&b);
        EXPECT_FALSE(s.failed.load())
            << "ring of " << size << ": sequence broken at " << s.mismatchAt;
        // The consumer stops after as many frames as the producer sent, so nothing may be left
        // over.
        EXPECT_EQ(bv_pcm_rb_available_read(&s.rb), 0u);
        bv_pcm_rb_uninit(&s.rb);
    }
}
