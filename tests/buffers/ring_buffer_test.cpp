/*
 * Exercises on one thread a byte ring, the frame-based ring over it and the duplex ring over that.
 * Data passes by acquiring a region, using it in place and committing the amount used; an acquire
 * may give less than asked, since a region stops at the available space or at the end of the
 * storage. The tests follow the distance from reader to writer, which has to stay between 0 and
 * the ring size through wraps, refused commits and clamped seeks.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Writes up to n bytes of the running sequence through acquire and commit; returns what went in.
size_t write_seq(bv_rb& rb, size_t n, uint8_t& next) {
    size_t size = n;
    void* p = nullptr;
    EXPECT_EQ(bv_rb_acquire_write(&rb, &size, &p), BV_SUCCESS);
    // Only the size handed back is filled, and it may be 0. The counter wraps from 255 to 0, as
    // does the one in read_seq, so the two stay in step over any length.
    for (size_t i = 0; i < size; ++i)
        static_cast<uint8_t*>(p)[i] = next++;
    const bv_result r = bv_rb_commit_write(&rb, size, p);
    EXPECT_TRUE(r == BV_SUCCESS || r == BV_AT_END);
    return size;
}

// Reads up to n bytes and checks they continue the sequence.
size_t read_seq(bv_rb& rb, size_t n, uint8_t& expected) {
    size_t size = n;
    void* p = nullptr;
    EXPECT_EQ(bv_rb_acquire_read(&rb, &size, &p), BV_SUCCESS);
    for (size_t i = 0; i < size; ++i) {
        EXPECT_EQ(static_cast<uint8_t*>(p)[i], expected) << "at " << i;
        ++expected;
    }
    const bv_result r = bv_rb_commit_read(&rb, size, p);
    EXPECT_TRUE(r == BV_SUCCESS || r == BV_AT_END);
    return size;
}

} // namespace

TEST(RingBuffer, InitAndStrides) {
    bv_rb rb;
    EXPECT_EQ(bv_rb_init(0, nullptr, nullptr, &rb), BV_INVALID_ARGS);
    EXPECT_EQ(bv_rb_init_ex(100, 0, 0, nullptr, nullptr, &rb), BV_INVALID_ARGS);
    EXPECT_EQ(bv_rb_init(2147483585u, nullptr, nullptr, &rb), BV_INVALID_ARGS);
    EXPECT_EQ(bv_rb_init(16, nullptr, nullptr, nullptr), BV_INVALID_ARGS);
    // Counts and strides beyond 32 bits, or a stride shorter than a sub-buffer, are refused.
    EXPECT_EQ(bv_rb_init_ex(100, size_t{1} << 33, 0, nullptr, nullptr, &rb), BV_INVALID_ARGS);
    // A stride matters only with a caller's buffer, so a non-null pointer is needed for it to be
    // checked; &rb merely fills that place.
    EXPECT_EQ(bv_rb_init_ex(100, 2, size_t{1} << 33, &rb, nullptr, &rb), BV_INVALID_ARGS);
    EXPECT_EQ(bv_rb_init_ex(100, 2, 50, &rb, nullptr, &rb), BV_INVALID_ARGS);
    const bv_allocation_callbacks unusable{nullptr, nullptr, nullptr,
                                           bvtest::counting_allocator{}.callbacks().onFree};
    EXPECT_EQ(bv_rb_init(16, nullptr, &unusable, &rb), BV_INVALID_ARGS);

    bvtest::counting_allocator a;
    const bv_allocation_callbacks cb = a.callbacks();
    ASSERT_EQ(bv_rb_init_ex(100, 3, 7, nullptr, &cb, &rb), BV_SUCCESS);
    EXPECT_EQ(bv_rb_get_subbuffer_stride(&rb), 128u); // owned: rounded up to 64, stride ignored
    EXPECT_EQ(reinterpret_cast<uintptr_t>(rb.pBuffer) % 64, 0u);
    EXPECT_EQ(bv_rb_get_subbuffer_offset(&rb, 2), 256u);
    EXPECT_EQ(bv_rb_get_subbuffer_ptr(&rb, 1, rb.pBuffer), static_cast<uint8_t*>(rb.pBuffer) + 128);
    // Three sub-buffers of 128 bytes: the padding behind each 100 is zeroed as well.
    for (size_t i = 0; i < 384; ++i)
        EXPECT_EQ(static_cast<uint8_t*>(rb.pBuffer)[i], 0) << i;
    bv_rb_uninit(&rb);
    EXPECT_TRUE(a.live.empty());
    ASSERT_EQ(bv_rb_init(64, nullptr, &cb, &rb), BV_SUCCESS);
    EXPECT_EQ(bv_rb_get_subbuffer_stride(&rb), 64u);
    bv_rb_uninit(&rb);

    uint8_t storage[300];
    ASSERT_EQ(bv_rb_init_ex(100, 3, 0, storage, nullptr, &rb), BV_SUCCESS);
    EXPECT_EQ(bv_rb_get_subbuffer_stride(&rb), 100u); // a caller's buffer: stride 0 means the size
    EXPECT_FALSE(rb.ownsStorage);
    bv_rb_uninit(&rb); // frees nothing
    // Two strides of 150 fill the 300 bytes exactly, with 100 bytes after each sub-buffer that the
    // ring does not use.
    ASSERT_EQ(bv_rb_init_ex(50, 2, 150, storage, nullptr, &rb), BV_SUCCESS);
    EXPECT_EQ(bv_rb_get_subbuffer_stride(&rb), 150u);

    a.failFrom = 0;
    EXPECT_EQ(bv_rb_init(64, nullptr, &cb, &rb), BV_OUT_OF_MEMORY);
    EXPECT_EQ(rb.pBuffer, nullptr);
    EXPECT_EQ(bv_rb_get_subbuffer_size(nullptr), 0u);
    EXPECT_EQ(bv_rb_available_read(nullptr), 0u);
    EXPECT_EQ(bv_rb_pointer_distance(nullptr), 0);
}

TEST(RingBuffer, FullAndEmptyAreTold) {
    bv_rb rb;
    ASSERT_EQ(bv_rb_init(100, nullptr, nullptr, &rb), BV_SUCCESS);
    EXPECT_EQ(bv_rb_available_read(&rb), 0u);
    EXPECT_EQ(bv_rb_available_write(&rb), 100u);
    size_t size = 10;
    void* p = nullptr;
    // An empty ring is no error: the acquire succeeds with size 0, so a caller has to look at the
    // size and not only at the result.
    ASSERT_EQ(bv_rb_acquire_read(&rb, &size, &p), BV_SUCCESS);
    EXPECT_EQ(size, 0u);

    size = 1000; // lowered, never raised
    ASSERT_EQ(bv_rb_acquire_write(&rb, &size, &p), BV_SUCCESS);
    EXPECT_EQ(size, 100u);
    // Writer and reader are at the same offset now, just as in an empty ring, so the offsets alone
    // could not tell 100 readable bytes from none.
    EXPECT_EQ(bv_rb_commit_write(&rb, 100, p), BV_SUCCESS); // full: distance is the whole ring
    EXPECT_EQ(bv_rb_available_read(&rb), 100u);
    EXPECT_EQ(bv_rb_available_write(&rb), 0u);
    size = 100;
    ASSERT_EQ(bv_rb_acquire_read(&rb, &size, &p), BV_SUCCESS);
    EXPECT_EQ(size, 100u);
    EXPECT_EQ(bv_rb_commit_read(&rb, 100, p), BV_AT_END); // emptied
    EXPECT_EQ(bv_rb_available_write(&rb), 100u);

    // 70 in and out: the next write region runs to the end (30), the following one 70.
    uint8_t next = 0, expected = 0;
    EXPECT_EQ(write_seq(rb, 70, next), 70u);
    EXPECT_EQ(read_seq(rb, 70, expected), 70u);
    EXPECT_EQ(write_seq(rb, 100, next), 30u);
    EXPECT_EQ(write_seq(rb, 100, next), 70u);
    bv_rb_reset(&rb);
    EXPECT_EQ(bv_rb_available_read(&rb), 0u);
    bv_rb_uninit(&rb);
}

TEST(RingBuffer, CommitsCannotOvertake) {
    bv_rb rb;
    ASSERT_EQ(bv_rb_init(100, nullptr, nullptr, &rb), BV_SUCCESS);
    size_t size = 40;
    void* p = nullptr;
    ASSERT_EQ(bv_rb_acquire_write(&rb, &size, &p), BV_SUCCESS);
    // A bytewise snapshot, to show that refused commits change no field. It shares the storage
    // pointer with rb, so only rb is uninitialised.
    const bv_rb before = rb;
    // A commit has to name the very region that was acquired; one byte further on is refused.
    EXPECT_EQ(bv_rb_commit_write(&rb, 10, static_cast<uint8_t*>(p) + 1), BV_INVALID_ARGS);
    EXPECT_EQ(bv_rb_commit_write(&rb, 101, p), BV_INVALID_ARGS);
    EXPECT_EQ(bv_rb_commit_write(nullptr, 10, p), BV_INVALID_ARGS);
    EXPECT_EQ(std::memcmp(&before, &rb, sizeof(rb)), 0);
    ASSERT_EQ(bv_rb_commit_write(&rb, 40, p), BV_SUCCESS);

    // Reading more than was written is refused: the reader would pass the writer.
    size = 100;
    ASSERT_EQ(bv_rb_acquire_read(&rb, &size, &p), BV_SUCCESS);
    EXPECT_EQ(size, 40u);
    EXPECT_EQ(bv_rb_commit_read(&rb, 41, p), BV_INVALID_ARGS);
    EXPECT_EQ(bv_rb_available_read(&rb), 40u);
    ASSERT_EQ(bv_rb_commit_read(&rb, 30, p), BV_SUCCESS);

    // Writing more than the free space is refused, even where the region to the end is larger.
    uint8_t next = 0;
    // 40 written and 30 read leave 10; the 60 up to the end make 70 and bring the writer back to
    // offset 0, with the reader at 30.
    write_seq(rb, 60, next); // up to the end: the ring now holds 70
    size = 100;
    ASSERT_EQ(bv_rb_acquire_write(&rb, &size, &p), BV_SUCCESS);
    EXPECT_EQ(size, 30u);
    EXPECT_EQ(bv_rb_commit_write(&rb, 31, p), BV_INVALID_ARGS);
    EXPECT_EQ(bv_rb_pointer_distance(&rb), 70);
    bv_rb_uninit(&rb);
}

TEST(RingBuffer, SeeksAreClampedToWhatIsAvailable) {
    bv_rb rb;
    ASSERT_EQ(bv_rb_init(100, nullptr, nullptr, &rb), BV_SUCCESS);
    // More than the ring size is an error, whereas a distance within the size but beyond what is
    // available is quietly shortened.
    EXPECT_EQ(bv_rb_seek_write(&rb, 101), BV_INVALID_ARGS);
    EXPECT_EQ(bv_rb_seek_read(&rb, 101), BV_INVALID_ARGS);
    EXPECT_EQ(bv_rb_seek_read(&rb, 50), BV_SUCCESS); // nothing written: stays put
    EXPECT_EQ(bv_rb_pointer_distance(&rb), 0);
    ASSERT_EQ(bv_rb_seek_write(&rb, 80), BV_SUCCESS);
    EXPECT_EQ(bv_rb_pointer_distance(&rb), 80);
    ASSERT_EQ(bv_rb_seek_write(&rb, 50), BV_SUCCESS); // only 20 free
    EXPECT_EQ(bv_rb_pointer_distance(&rb), 100);
    EXPECT_EQ(bv_rb_available_write(&rb), 0u);
    ASSERT_EQ(bv_rb_seek_read(&rb, 90), BV_SUCCESS);
    EXPECT_EQ(bv_rb_pointer_distance(&rb), 10);
    // Only 10 bytes are left, so the reader moves by 10 and stops level with the writer.
    ASSERT_EQ(bv_rb_seek_read(&rb, 30),
              BV_SUCCESS); // with flags differing too, never past the writer
    EXPECT_EQ(bv_rb_pointer_distance(&rb), 0);
    // The first round leaves 73 - 41 = 32, and another 73 would make 105, so the following rounds
    // depend on clamping as well as on the wrap.
    for (int i = 0; i < 50; ++i) { // the distance stays within 0..size through many wraps
        ASSERT_EQ(bv_rb_seek_write(&rb, 73), BV_SUCCESS);
        ASSERT_EQ(bv_rb_seek_read(&rb, 41), BV_SUCCESS);
        ASSERT_GE(bv_rb_pointer_distance(&rb), 0);
        ASSERT_LE(bv_rb_pointer_distance(&rb), 100);
    }
    bv_rb_uninit(&rb);
}

TEST(RingBuffer, SequenceSurvivesOddSizesAroundTheWrap) {
    const uint32_t seed = 77;
    std::mt19937 rng(seed);
    for (size_t ringSize : {1u, 7u, 64u, 100u, 4093u}) {
        bv_rb rb;
        ASSERT_EQ(bv_rb_init(ringSize, nullptr, nullptr, &rb), BV_SUCCESS);
        uint8_t next = 0, expected = 0;
        uint64_t written = 0, read = 0;
        for (int step = 0; step < 20000; ++step) {
            // Requests run from 0 to ringSize + 2, so empty ones and ones larger than the ring
            // occur too. The totals add up what was committed, not what was asked for.
            written += write_seq(rb, rng() % (ringSize + 3), next);
            read += read_seq(rb, rng() % (ringSize + 3), expected);
            ASSERT_EQ(bv_rb_pointer_distance(&rb), static_cast<int32_t>(written - read))
                << "seed " << seed;
            // The helpers use EXPECT, which does not stop the test; leaving here avoids thousands
            // of follow-on failures after the first wrong byte.
            if (::testing::Test::HasFailure()) break;
        }
        bv_rb_uninit(&rb);
    }
}

TEST(PcmRingBuffer, FramesAndConversions) {
    bv_pcm_rb rb;
    EXPECT_EQ(bv_pcm_rb_init(bv_format_unknown, 2, 10, nullptr, nullptr, &rb), BV_INVALID_ARGS);
    EXPECT_EQ(bv_pcm_rb_init(bv_format_s16, 0, 10, nullptr, nullptr, &rb), BV_INVALID_ARGS);
    // 2^31 frames of 8 bytes: the byte size is checked in 64 bits, not wrapped.
    EXPECT_EQ(bv_pcm_rb_init(bv_format_f32, 2, 0x80000000u, nullptr, nullptr, &rb),
              BV_INVALID_ARGS);
    EXPECT_EQ(bv_pcm_rb_available_read(&rb), 0u); // a failed init leaves a harmless object

    uint8_t storage[256];
    ASSERT_EQ(bv_pcm_rb_init(bv_format_s16, 2, 10, storage, nullptr, &rb), BV_SUCCESS);
    EXPECT_EQ(bv_pcm_rb_get_subbuffer_size(&rb), 10u);
    EXPECT_EQ(bv_pcm_rb_available_write(&rb), 10u);
    // 9 readable bytes: a 2-channel s16 read of 5 frames yields 2.
    ASSERT_EQ(bv_rb_seek_write(&rb.rb, 9), BV_SUCCESS);
    uint32_t frames = 5;
    void* p = nullptr;
    ASSERT_EQ(bv_pcm_rb_acquire_read(&rb, &frames, &p), BV_SUCCESS);
    // A frame is 4 bytes, so 9 bytes hold 2 whole frames and the ninth byte is not reported.
    EXPECT_EQ(frames, 2u);
    EXPECT_EQ(bv_pcm_rb_pointer_distance(&rb), 2);
    ASSERT_EQ(bv_pcm_rb_commit_read(&rb, 2, p), BV_SUCCESS);
    EXPECT_EQ(bv_pcm_rb_available_read(&rb), 0u);
    EXPECT_EQ(bv_pcm_rb_seek_read(&rb, 1), BV_SUCCESS); // only the odd byte is left: clamped
    bv_pcm_rb_uninit(&rb);

    ASSERT_EQ(bv_pcm_rb_init_ex(bv_format_s24, 3, 5, 4, 0, nullptr, nullptr, &rb), BV_SUCCESS);
    // A frame is 9 bytes, and 64 / 9 gives 7 whole frames with a byte over, so the frame stride
    // times the frame size is 63 and not the real stride.
    EXPECT_EQ(bv_pcm_rb_get_subbuffer_stride(&rb), 7u); // 45 bytes rounded to 64, in whole frames
    // The offset comes from the byte stride, 2 * 64 = 128; going by 7 frames would give 126.
    // storage serves only as a base address here.
    EXPECT_EQ(bv_pcm_rb_get_subbuffer_ptr(&rb, 2, storage), storage + 128);
    bv_pcm_rb_uninit(&rb);
    EXPECT_EQ(bv_pcm_rb_acquire_write(nullptr, &frames, &p), BV_INVALID_ARGS);
}

TEST(DuplexRingBuffer, SizeAndPriming) {
    // The sizes are five internal periods converted to the client rate: 5 * 1024 * 8000 / 96000 =
    // 426.67, rounded up to 427. The priming is two internal periods, or the size less one client
    // period where that is smaller: 427 - 86 = 341.
    const struct {
        uint32_t clientRate, internalRate, period, size, primed;
    } cases[] = {
        {48000, 48000, 480, 2400, 960},
        {44100, 48000, 480, 2205, 960},
        {16000, 48000, 480, 800, 640}, // two internal periods would not leave a client period free
        {8000, 96000, 1024, 427, 341},
    };
    for (const auto& c : cases) {
        bv_duplex_rb rb;
        ASSERT_EQ(bv_duplex_rb_init(bv_format_f32, 2, c.clientRate, c.internalRate, c.period,
                                    nullptr, &rb),
                  BV_SUCCESS);
        EXPECT_EQ(bv_pcm_rb_get_subbuffer_size(&rb.rb), c.size) << c.clientRate;
        EXPECT_EQ(bv_pcm_rb_available_read(&rb.rb), c.primed) << c.clientRate;
        // After priming, a whole client period must still fit, or the first write could not go in
        // complete.
        EXPECT_GE(bv_pcm_rb_available_write(&rb.rb), bv_calculate_frame_count_after_resampling(
                                                         c.clientRate, c.internalRate, c.period));
        uint32_t frames = c.primed;
        void* p = nullptr;
        ASSERT_EQ(bv_pcm_rb_acquire_read(&rb.rb, &frames, &p), BV_SUCCESS);
        for (uint32_t i = 0; i < frames * 2; ++i)
            ASSERT_EQ(static_cast<float*>(p)[i], 0.0f);
        EXPECT_EQ(bv_duplex_rb_uninit(&rb), BV_SUCCESS);
    }
    bv_duplex_rb rb;
    EXPECT_EQ(bv_duplex_rb_init(bv_format_f32, 2, 48000, 48000, 0, nullptr, &rb), BV_INVALID_ARGS);
    // The priming is silence in the ring's own format: 128 for u8.
    ASSERT_EQ(bv_duplex_rb_init(bv_format_u8, 3, 48000, 48000, 64, nullptr, &rb), BV_SUCCESS);
    // Far more than is there; the acquire lowers it to the 128 primed frames, two periods of 64.
    uint32_t frames = 1000;
    void* p = nullptr;
    ASSERT_EQ(bv_pcm_rb_acquire_read(&rb.rb, &frames, &p), BV_SUCCESS);
    EXPECT_EQ(frames, 128u);
    for (uint32_t i = 0; i < frames * 3; ++i)
        ASSERT_EQ(static_cast<uint8_t*>(p)[i], 128);
    bv_duplex_rb_uninit(&rb);
}
