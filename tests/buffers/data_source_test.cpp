/*
 * Exercises the data source interface, the audio buffer reference and the audio buffer built on
 * it, mostly through their public calls. A small hand-written source stands beside the buffer
 * reference, so that looping reads run over a source that maps and one that does not. Sample
 * values follow from their position, so a lost, repeated or misplaced frame shows up as a wrong
 * number. The tests of the audio buffer pass in a counting allocator, which shows who owns a
 * block, when it is released and that refused sizes allocate nothing.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Gives each sample its own index as value, so an expected sample follows from its position: read
// as stereo, frame 90 starts with 180.
std::vector<int32_t> ramp(int32_t n) {
    std::vector<int32_t> v(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = i;
    return v;
}

// A source written here that cannot map: it produces the frame index itself, one s32 channel,
// and may be told to fail or to have no format.
struct counting_source {
    // Has to stay the first member: the callbacks cast the source pointer straight to
    // counting_source and the tests pass the struct's address as a source, so the base must sit at
    // offset zero.
    bv_data_source_base ds;
    // Next frame to produce. It stays within 0..length, because a read advances by no more than
    // what is left and a seek past the end is refused.
    uint64_t cursor = 0;
    uint64_t length = 0;
    int readCalls = 0;
    bv_result failAt = BV_SUCCESS; // returned by the read of this number (1-based) when set
    // Zero means no failure: readCalls is raised before the comparison, so it is at least 1 there.
    int failCall = 0;
    bool endAtLastFrame = false; // report BV_AT_END on the read that reaches the end

    // Clips the request to what is left, writes consecutive indexes and advances by the amount
    // produced. With length 100 and cursor 74, a request for 37 yields the 26 frames 74 to 99 and
    // BV_AT_END.
    static bv_result on_read(bv_data_source* p, void* out, uint64_t n, uint64_t* pRead) {
        auto* s = static_cast<counting_source*>(p);
        s->readCalls += 1;
        // The failing call leaves before touching the cursor or *pRead, so it contributes no
        // frames and the caller cannot take a count from it.
        if (s->failCall == s->readCalls) return s->failAt;
        const uint64_t left = s->length - s->cursor;
        const uint64_t k = n < left ? n : left;
        // A null output skips the writing while the cursor and the count still advance, which lets
        // a relative seek run through this same callback.
        for (uint64_t i = 0; i < k && out != nullptr; ++i) {
            static_cast<int32_t*>(out)[i] = static_cast<int32_t>(s->cursor + i);
        }
        s->cursor += k;
        *pRead = k;
        // A short read is an end in either mode. A read that stops exactly at the last frame is
        // one only with endAtLastFrame set; otherwise the end shows on the following read.
        return k < n || (s->endAtLastFrame && s->cursor == s->length) ? BV_AT_END : BV_SUCCESS;
    }
    static bv_result on_seek(bv_data_source* p, uint64_t frame) {
        auto* s = static_cast<counting_source*>(p);
        // A frame equal to length is accepted and puts the cursor at the end, where the next read
        // yields nothing.
        if (frame > s->length) return BV_INVALID_ARGS;
        s->cursor = frame;
        return BV_SUCCESS;
    }
    static bv_result on_format(bv_data_source*, bv_format* f, uint32_t* c, uint32_t* r) {
        *f = bv_format_s32;
        *c = 1;
        *r = 44100;
        return BV_SUCCESS;
    }
};

// Value initialisation leaves the callbacks not assigned here null. The two flags take away one
// capability at a time, so a test can see how a looping read does without it.
bv_data_source_ops counting_ops(bool withFormat, bool withSeek) {
    bv_data_source_ops ops{};
    ops.onRead = counting_source::on_read;
    if (withSeek) ops.onSeek = counting_source::on_seek;
    if (withFormat) ops.onGetDataFormat = counting_source::on_format;
    return ops;
}

// ASSERT_EQ returns only from the function it stands in, which therefore has to return void. If
// the init fails, the calling test still goes on, with the source's length left at 0.
void init(counting_source& s, const bv_data_source_ops* ops, uint64_t length) {
    bv_data_source_config cfg = bv_data_source_config_init();
    cfg.pOps = ops;
    ASSERT_EQ(bv_data_source_init(&cfg, &s), BV_SUCCESS);
    s.length = length;
}

} // namespace

TEST(DataSource, LoopingReadsDeliverEveryFrameInOrder) {
    // One source that can map (an audio buffer reference) and one that cannot (written here).
    const std::vector<int32_t> frames = ramp(100);
    bv_audio_buffer_ref ref;
    ASSERT_EQ(bv_audio_buffer_ref_init(bv_format_s32, 1, frames.data(), 100, &ref), BV_SUCCESS);
    const bv_data_source_ops ops = counting_ops(true, true);
    counting_source own;
    init(own, &ops, 100);

    // Both structs are used through their own address, so the same generic calls serve either and
    // must give the same frames.
    for (bv_data_source* ds :
         {static_cast<bv_data_source*>(&ref), static_cast<bv_data_source*>(&own)}) {
        std::vector<int32_t> out(250, -1);
        uint64_t read = 0;
        // Several loops in pieces: 37 frames at a time, the source wrapping inside reads.
        std::vector<int32_t> all;
        // Ten reads of 37 make 370 frames. The third one covers 74 to 99 and then 0 to 10, and the
        // whole run wraps three times.
        for (int i = 0; i < 10; ++i) {
            const bv_result r = bv_data_source_read_pcm_frames(ds, out.data(), 37, &read, BV_TRUE);
            // Which of the two results a wrapping read gives is left open; the full count of 37 is
            // what the test insists on.
            ASSERT_TRUE(r == BV_SUCCESS || r == BV_AT_END) << r;
            ASSERT_EQ(read, 37u);
            all.insert(all.end(), out.begin(), out.begin() + static_cast<long>(read));
        }
        for (size_t i = 0; i < all.size(); ++i)
            ASSERT_EQ(all[i], static_cast<int32_t>(i % 100)) << i;
        uint64_t cursor = 0;
        // Only the reference is asked, since counting_ops installs no cursor callback for the
        // other source. After 370 frames its cursor stands at 70.
        if (ds == &ref) {
            ASSERT_EQ(bv_data_source_get_cursor_in_pcm_frames(ds, &cursor), BV_SUCCESS);
            EXPECT_EQ(cursor, all.size() % 100);
        }
    }
}

TEST(DataSource, LoopEndsExactlyAtTheEnd) {
    // A source that reports its end as soon as it reaches it: a looping read ending exactly there
    // returns BV_AT_END with every frame delivered, already rewound.
    const bv_data_source_ops ops = counting_ops(true, true);
    counting_source s;
    init(s, &ops, 100);
    s.endAtLastFrame = true;
    std::vector<int32_t> out(200);
    uint64_t read = 0;
    // The request is exactly two passes of 100. out[199] is the last frame of the second pass, and
    // a cursor of 0 shows that the rewind was done within this call and not left to the next one.
    EXPECT_EQ(bv_data_source_read_pcm_frames(&s, out.data(), 200, &read, BV_TRUE), BV_AT_END);
    EXPECT_EQ(read, 200u);
    EXPECT_EQ(out[199], 99);
    EXPECT_EQ(s.cursor, 0u);

    // The reference reports the end only on a short read; the next read still starts at 0.
    const std::vector<int32_t> frames = ramp(100);
    bv_audio_buffer_ref ref;
    ASSERT_EQ(bv_audio_buffer_ref_init(bv_format_s32, 1, frames.data(), 100, &ref), BV_SUCCESS);
    ASSERT_EQ(bv_data_source_read_pcm_frames(&ref, out.data(), 200, &read, BV_TRUE), BV_SUCCESS);
    EXPECT_EQ(read, 200u);
    // Whether the rewind happens at the end of the previous read or at the start of this one, the
    // single frame delivered has to be frame 0.
    EXPECT_EQ(bv_data_source_read_pcm_frames(&ref, out.data(), 1, &read, BV_TRUE), BV_SUCCESS);
    EXPECT_EQ(read, 1u);
    EXPECT_EQ(out[0], 0);

    // Without looping the reference's read reports the end.
    ASSERT_EQ(bv_audio_buffer_ref_seek_to_pcm_frame(&ref, 0), BV_SUCCESS);
    // Starting from frame 0, only 100 of the 150 frames exist, so the count falls short and the
    // result says why.
    EXPECT_EQ(bv_data_source_read_pcm_frames(&ref, out.data(), 150, &read, BV_FALSE), BV_AT_END);
    EXPECT_EQ(read, 100u);
    // A zero count reads nothing, loop or not.
    EXPECT_EQ(bv_data_source_read_pcm_frames(&ref, out.data(), 0, &read, BV_TRUE), BV_SUCCESS);
    // The count is written as 0 and does not keep the 100 of the call before. The reference stands
    // at its end here, yet an empty request is still a success.
    EXPECT_EQ(read, 0u);
}

TEST(DataSource, LoopingNeedsAFormatAndASeek) {
    // Without a format the loop flag is ignored: one plain read.
    const bv_data_source_ops noFormat = counting_ops(false, true);
    counting_source s;
    init(s, &noFormat, 10);
    std::vector<int32_t> out(30);
    uint64_t read = 0;
    // The one pass delivers 10 of the 30 frames and its BV_AT_END comes back unchanged. The call
    // count of 1 shows that no second pass was tried.
    EXPECT_EQ(bv_data_source_read_pcm_frames(&s, out.data(), 30, &read, BV_TRUE), BV_AT_END);
    EXPECT_EQ(read, 10u);
    EXPECT_EQ(s.readCalls, 1);

    // Without a seek the read stops at the end.
    const bv_data_source_ops noSeek = counting_ops(true, false);
    counting_source t;
    init(t, &noSeek, 10);
    // The source has a format but cannot be rewound, so the first 10 frames are all that the loop
    // can deliver.
    EXPECT_EQ(bv_data_source_read_pcm_frames(&t, out.data(), 30, &read, BV_TRUE), BV_AT_END);
    EXPECT_EQ(read, 10u);

    // An empty source ends the loop instead of spinning.
    const bv_data_source_ops full = counting_ops(true, true);
    counting_source empty;
    init(empty, &full, 0);
    EXPECT_EQ(bv_data_source_read_pcm_frames(&empty, out.data(), 30, &read, BV_TRUE), BV_AT_END);
    EXPECT_EQ(read, 0u);
    // The bound leaves room for one more try after a rewind. A pass that yields no frames cannot
    // make progress, so the loop has to give up there.
    EXPECT_LE(empty.readCalls, 2);

    // An error from the source stops the loop and is returned.
    counting_source failing;
    init(failing, &full, 10);
    // The first call delivers the 10 frames there are and the second, after the rewind, fails. The
    // frames already delivered stay counted next to the error.
    failing.failCall = 2;
    failing.failAt = BV_IO_ERROR;
    EXPECT_EQ(bv_data_source_read_pcm_frames(&failing, out.data(), 30, &read, BV_TRUE),
              BV_IO_ERROR);
    EXPECT_EQ(read, 10u);

    // A relative seek is a read into nothing.
    counting_source seeker;
    init(seeker, &full, 10);
    // Over 10 frames, 25 are two whole passes and 5 more, which leaves the cursor at 5. No output
    // buffer is given, so on_read just counts.
    EXPECT_EQ(bv_data_source_seek_pcm_frames(&seeker, 25, &read, BV_TRUE), BV_SUCCESS);
    EXPECT_EQ(read, 25u);
    EXPECT_EQ(seeker.cursor, 5u);
}

TEST(DataSource, DispatchAndMisuse) {
    bv_data_source_config cfg = bv_data_source_config_init();
    EXPECT_EQ(cfg.pOps, nullptr);
    counting_source s;
    EXPECT_EQ(bv_data_source_init(&cfg, nullptr), BV_INVALID_ARGS);
    EXPECT_EQ(bv_data_source_init(nullptr, &s), BV_INVALID_ARGS);
    ASSERT_EQ(bv_data_source_init(&cfg, &s), BV_SUCCESS); // no table: everything unimplemented
    // The outputs start with values other than the expected ones, so that a call which leaves them
    // alone is told apart from one that resets them.
    uint64_t n = 5;
    void* p = nullptr;
    bv_format f = bv_format_s16;
    uint32_t ch = 9, rate = 9;
    // Even when there is no read callback the count is reset, so a caller who looks only at the
    // count sees no frames.
    EXPECT_EQ(bv_data_source_read_pcm_frames(&s, nullptr, 1, &n, BV_FALSE), BV_NOT_IMPLEMENTED);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(bv_data_source_seek_to_pcm_frame(&s, 0), BV_NOT_IMPLEMENTED);
    EXPECT_EQ(bv_data_source_map(&s, &p, &n), BV_NOT_IMPLEMENTED);
    EXPECT_EQ(bv_data_source_unmap(&s, 0), BV_NOT_IMPLEMENTED);
    EXPECT_EQ(bv_data_source_get_data_format(&s, &f, &ch, &rate), BV_NOT_IMPLEMENTED);
    EXPECT_EQ(f, bv_format_unknown);
    EXPECT_EQ(ch, 0u);
    EXPECT_EQ(bv_data_source_get_cursor_in_pcm_frames(&s, &n), BV_NOT_IMPLEMENTED);
    EXPECT_EQ(bv_data_source_get_length_in_pcm_frames(&s, &n), BV_NOT_IMPLEMENTED);

    // A missing object is an invalid argument, whereas a missing callback on a valid object is
    // BV_NOT_IMPLEMENTED.
    EXPECT_EQ(bv_data_source_read_pcm_frames(nullptr, nullptr, 1, &n, BV_TRUE), BV_INVALID_ARGS);
    EXPECT_EQ(bv_data_source_seek_to_pcm_frame(nullptr, 0), BV_INVALID_ARGS);
    EXPECT_EQ(bv_data_source_map(nullptr, &p, &n), BV_INVALID_ARGS);
    EXPECT_EQ(bv_data_source_unmap(nullptr, 0), BV_INVALID_ARGS);
    EXPECT_EQ(bv_data_source_get_data_format(nullptr, nullptr, nullptr, nullptr), BV_INVALID_ARGS);
    // This object has no callbacks, yet the answer is BV_INVALID_ARGS: the null output is noticed
    // before the missing callback.
    EXPECT_EQ(bv_data_source_get_cursor_in_pcm_frames(&s, nullptr), BV_INVALID_ARGS);
    EXPECT_EQ(bv_data_source_get_length_in_pcm_frames(nullptr, &n), BV_INVALID_ARGS);

    // The object's own copy of the table is what dispatch uses.
    bv_data_source_ops ops = counting_ops(true, true);
    cfg.pOps = &ops;
    ASSERT_EQ(bv_data_source_init(&cfg, &s), BV_SUCCESS);
    // Clearing the caller's entry after the init must have no effect, so a table may be changed or
    // go out of scope once the init has returned.
    ops.onGetDataFormat = nullptr;
    // The channel output is left out on purpose. on_format writes through its pointers without
    // checking them, so the dispatch has to give it somewhere to write.
    EXPECT_EQ(bv_data_source_get_data_format(&s, &f, nullptr, &rate), BV_SUCCESS);
    EXPECT_EQ(f, bv_format_s32);
    EXPECT_EQ(rate, 44100u);
}

TEST(AudioBufferRef, ReadSeekMap) {
    const std::vector<int32_t> frames = ramp(200); // 100 stereo frames
    bv_audio_buffer_ref ref;
    ASSERT_EQ(bv_audio_buffer_ref_init(bv_format_s32, 2, frames.data(), 100, &ref), BV_SUCCESS);
    std::vector<int32_t> out(500, -1);
    // Two passes of 100 and 50 more leave the cursor at 50. Frame k starts at out[2 * k]: out[198]
    // belongs to frame 99, out[200] is frame 0 again, and out[499] is the second sample of frame
    // 49, which is 99.
    EXPECT_EQ(bv_audio_buffer_ref_read_pcm_frames(&ref, out.data(), 250, BV_TRUE), 250u);
    EXPECT_EQ(ref.cursor, 50u);
    EXPECT_EQ(out[198], 198);
    EXPECT_EQ(out[200], 0);
    EXPECT_EQ(out[499], 99);
    ASSERT_EQ(bv_audio_buffer_ref_seek_to_pcm_frame(&ref, 0), BV_SUCCESS);
    EXPECT_EQ(bv_audio_buffer_ref_read_pcm_frames(&ref, out.data(), 250, BV_FALSE), 100u);
    EXPECT_TRUE(bv_audio_buffer_ref_at_end(&ref));

    EXPECT_EQ(bv_audio_buffer_ref_seek_to_pcm_frame(&ref, 100), BV_SUCCESS);
    // The length itself is a valid position, one past it is not, and the refused seek leaves the
    // cursor where it was.
    EXPECT_EQ(bv_audio_buffer_ref_seek_to_pcm_frame(&ref, 101), BV_INVALID_ARGS);
    EXPECT_EQ(ref.cursor, 100u);

    ASSERT_EQ(bv_audio_buffer_ref_seek_to_pcm_frame(&ref, 90), BV_SUCCESS);
    void* mapped = nullptr;
    // The count goes in as a wish and comes back as what is there: from frame 90 only 10 of the 50
    // remain.
    uint64_t count = 50;
    ASSERT_EQ(bv_audio_buffer_ref_map(&ref, &mapped, &count), BV_SUCCESS);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(static_cast<int32_t*>(mapped)[0], 180);
    EXPECT_EQ(ref.cursor, 90u); // mapping never moves
    // Unmapping is what advances the cursor. More than the 10 remaining frames is refused without
    // moving it, so the 4 and 6 that follow still land exactly on 100, where the end is reported.
    EXPECT_EQ(bv_audio_buffer_ref_unmap(&ref, 11), BV_INVALID_ARGS);
    EXPECT_EQ(bv_audio_buffer_ref_unmap(&ref, 4), BV_SUCCESS);
    EXPECT_EQ(bv_audio_buffer_ref_unmap(&ref, 6), BV_AT_END);
    uint64_t v = 9;
    ASSERT_EQ(bv_audio_buffer_ref_get_available_frames(&ref, &v), BV_SUCCESS);
    EXPECT_EQ(v, 0u);
    ASSERT_EQ(bv_audio_buffer_ref_get_length_in_pcm_frames(&ref, &v), BV_SUCCESS);
    EXPECT_EQ(v, 100u);

    bv_format f;
    uint32_t ch, rate;
    ASSERT_EQ(bv_data_source_get_data_format(&ref, &f, &ch, &rate), BV_SUCCESS);
    EXPECT_EQ(f, bv_format_s32);
    EXPECT_EQ(ch, 2u);
    // A reference is set up with format, channels and frames but no sample rate, so it reports 0
    // and a caller must get the rate elsewhere.
    EXPECT_EQ(rate, 0u);

    // New frames restart the reference; a reference of zero frames reads nothing, even looping.
    ASSERT_EQ(bv_audio_buffer_ref_set_data(&ref, frames.data(), 0), BV_SUCCESS);
    // A pass over zero frames makes no progress, so the loop flag must not keep the read going.
    EXPECT_EQ(bv_audio_buffer_ref_read_pcm_frames(&ref, out.data(), 10, BV_TRUE), 0u);
}

TEST(AudioBufferRef, NullDataReadsAsSilence) {
    bv_audio_buffer_ref ref;
    // A null pointer with a length is valid and stands for that many frames of silence, not for an
    // empty reference.
    ASSERT_EQ(bv_audio_buffer_ref_init(bv_format_u8, 2, nullptr, 8, &ref), BV_SUCCESS);
    uint8_t out[16];
    std::memset(out, 7, sizeof(out));
    EXPECT_EQ(bv_audio_buffer_ref_read_pcm_frames(&ref, out, 8, BV_FALSE), 8u);
    // Silence in unsigned 8-bit samples is the midpoint 128, not 0. The buffer was filled with 7,
    // so each of the 16 bytes must have been written.
    for (uint8_t b : out)
        EXPECT_EQ(b, 128);
    ASSERT_EQ(bv_audio_buffer_ref_seek_to_pcm_frame(&ref, 0), BV_SUCCESS);
    void* mapped = &ref;
    uint64_t count = 4;
    // There is no memory to hand out, so the map succeeds with a null pointer and a count of 0. A
    // caller has to check the count as well as the result.
    EXPECT_EQ(bv_audio_buffer_ref_map(&ref, &mapped, &count), BV_SUCCESS);
    EXPECT_EQ(mapped, nullptr);
    EXPECT_EQ(count, 0u);
}

TEST(AudioBufferRef, Misuse) {
    uint64_t v = 5;
    // Starts non-null, and v non-zero, so that the failed map below is seen to clear both outputs.
    void* p = &v;
    EXPECT_EQ(bv_audio_buffer_ref_init(bv_format_s16, 1, nullptr, 0, nullptr), BV_INVALID_ARGS);
    EXPECT_EQ(bv_audio_buffer_ref_read_pcm_frames(nullptr, nullptr, 5, BV_TRUE), 0u);
    EXPECT_EQ(bv_audio_buffer_ref_set_data(nullptr, nullptr, 0), BV_INVALID_ARGS);
    EXPECT_EQ(bv_audio_buffer_ref_seek_to_pcm_frame(nullptr, 0), BV_INVALID_ARGS);
    EXPECT_EQ(bv_audio_buffer_ref_map(nullptr, &p, &v), BV_INVALID_ARGS);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(bv_audio_buffer_ref_unmap(nullptr, 0), BV_INVALID_ARGS);
    EXPECT_FALSE(bv_audio_buffer_ref_at_end(nullptr));
    EXPECT_EQ(bv_audio_buffer_ref_get_cursor_in_pcm_frames(nullptr, &v), BV_INVALID_ARGS);
    EXPECT_EQ(bv_audio_buffer_ref_get_cursor_in_pcm_frames(nullptr, nullptr), BV_INVALID_ARGS);
    EXPECT_EQ(bv_audio_buffer_ref_get_available_frames(nullptr, &v), BV_INVALID_ARGS);
}

TEST(AudioBuffer, CopiesAndOwnership) {
    bvtest::counting_allocator a;
    const bv_allocation_callbacks cb = a.callbacks();
    const std::vector<int32_t> frames = ramp(64);

    bv_audio_buffer_config cfg =
        bv_audio_buffer_config_init(bv_format_s32, 2, 32, frames.data(), &cb);
    bv_audio_buffer referencing;
    ASSERT_EQ(bv_audio_buffer_init(&cfg, &referencing), BV_SUCCESS);
    // The plain init keeps the caller's pointer, so the frames must outlive the buffer, and uninit
    // has nothing to free.
    EXPECT_EQ(referencing.ref.pData, frames.data());
    EXPECT_FALSE(referencing.ownsData);
    bv_audio_buffer_uninit(&referencing);
    EXPECT_EQ(a.freeCalls, 0u);

    bv_audio_buffer copy;
    ASSERT_EQ(bv_audio_buffer_init_copy(&cfg, &copy), BV_SUCCESS);
    EXPECT_NE(copy.ref.pData, frames.data());
    EXPECT_EQ(std::memcmp(copy.ref.pData, frames.data(), 64 * 4), 0);
    bv_audio_buffer_uninit(&copy);
    EXPECT_TRUE(a.live.empty());

    cfg.pData = nullptr; // a copy of nothing is silence
    cfg.format = bv_format_u8;
    ASSERT_EQ(bv_audio_buffer_init_copy(&cfg, &copy), BV_SUCCESS);
    // 32 frames of two one-byte channels.
    uint8_t bytes[64];
    EXPECT_EQ(bv_audio_buffer_read_pcm_frames(&copy, bytes, 32, BV_FALSE), 32u);
    for (uint8_t b : bytes)
        EXPECT_EQ(b, 128);
    bv_audio_buffer_uninit(&copy);

    // One block for object and frames, the first bytes included; one free releases it.
    cfg = bv_audio_buffer_config_init(bv_format_s32, 2, 32, frames.data(), &cb);
    // The copies above have already been freed through this allocator, so only the difference
    // counts.
    const size_t freesBefore = a.freeCalls;
    bv_audio_buffer* whole = nullptr;
    ASSERT_EQ(bv_audio_buffer_alloc_and_init(&cfg, &whole), BV_SUCCESS);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->ref.pData, whole->extraData);
    EXPECT_EQ(std::memcmp(whole->extraData, frames.data(), 64 * 4), 0);
    std::vector<int32_t> out(64);
    EXPECT_EQ(bv_audio_buffer_read_pcm_frames(whole, out.data(), 32, BV_FALSE), 32u);
    EXPECT_EQ(out, frames);
    // The object lies in the block it releases, so neither the pointer nor its frames may be used
    // afterwards.
    bv_audio_buffer_uninit_and_free(whole);
    EXPECT_EQ(a.freeCalls, freesBefore + 1);
    EXPECT_TRUE(a.live.empty());
}

TEST(AudioBuffer, SizesAndMisuse) {
    bvtest::counting_allocator a;
    const bv_allocation_callbacks cb = a.callbacks();
    bv_audio_buffer b;
    // Starts non-null, so that the failing call is seen to set it to null.
    bv_audio_buffer* pb = &b;
    bv_audio_buffer_config cfg = bv_audio_buffer_config_init(bv_format_f32, 2, 0, nullptr, &cb);
    EXPECT_EQ(bv_audio_buffer_init(&cfg, &b), BV_INVALID_ARGS);
    EXPECT_EQ(bv_audio_buffer_init_copy(&cfg, &b), BV_INVALID_ARGS);
    EXPECT_EQ(bv_audio_buffer_alloc_and_init(&cfg, &pb), BV_INVALID_ARGS);
    EXPECT_EQ(pb, nullptr);
    EXPECT_TRUE(a.live.empty()); // the failed one-block init freed its block

    // Above 4 GiB of frames, and products that would wrap past 2^64, are refused unallocated.
    const size_t allocationsBefore = a.allocations();
    // A frame is 8 bytes here, so this is 536870912 frames or exactly 2^32 bytes, one more than 32
    // bits can hold.
    cfg.sizeInFrames = (0xFFFFFFFFull / 8) + 1;
    EXPECT_EQ(bv_audio_buffer_init_copy(&cfg, &b), BV_OUT_OF_MEMORY);
    // A frame is 32 * 4 = 128 bytes, and 2^7 * 2^57 = 2^64 wraps to 0 in 64 bits. Unchecked, the
    // product would pass for a tiny block.
    cfg = bv_audio_buffer_config_init(bv_format_f32, 32, uint64_t{1} << 57, nullptr, &cb);
    EXPECT_EQ(bv_audio_buffer_init_copy(&cfg, &b), BV_OUT_OF_MEMORY);
    EXPECT_EQ(bv_audio_buffer_alloc_and_init(&cfg, &pb), BV_OUT_OF_MEMORY);
    EXPECT_EQ(a.allocations(), allocationsBefore);

    cfg = bv_audio_buffer_config_init(bv_format_f32, 2, 10, nullptr, &cb);
    // The 80 bytes wanted now are an ordinary size, so the same result code comes from the
    // allocator failing and not from the size check.
    a.failFrom = 0;
    EXPECT_EQ(bv_audio_buffer_init_copy(&cfg, &b), BV_OUT_OF_MEMORY);
    EXPECT_EQ(bv_audio_buffer_alloc_and_init(&cfg, &pb), BV_OUT_OF_MEMORY);

    EXPECT_EQ(bv_audio_buffer_init(nullptr, &b), BV_INVALID_ARGS);
    EXPECT_EQ(bv_audio_buffer_alloc_and_init(&cfg, nullptr), BV_INVALID_ARGS);
    EXPECT_EQ(bv_audio_buffer_read_pcm_frames(nullptr, nullptr, 5, BV_FALSE), 0u);
    void* mapped = &b;
    uint64_t count = 3;
    EXPECT_EQ(bv_audio_buffer_map(nullptr, &mapped, &count), BV_INVALID_ARGS);
    EXPECT_EQ(mapped, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(bv_audio_buffer_seek_to_pcm_frame(nullptr, 0), BV_INVALID_ARGS);
    EXPECT_EQ(bv_audio_buffer_unmap(nullptr, 0), BV_INVALID_ARGS);
    EXPECT_FALSE(bv_audio_buffer_at_end(nullptr));
    EXPECT_EQ(bv_audio_buffer_get_available_frames(nullptr, &count), BV_INVALID_ARGS);
    bv_audio_buffer_uninit(nullptr);
    bv_audio_buffer_uninit_and_free(nullptr);

    // An unusable record is left empty by the initialiser; the defaults then serve.
    const bv_allocation_callbacks freeOnly{nullptr, nullptr, nullptr, cb.onFree};
    cfg = bv_audio_buffer_config_init(bv_format_f32, 2, 10, nullptr, &freeOnly);
    // The lone free callback must not be kept: a block from the default allocator would otherwise
    // be released by a function that does not belong to it.
    EXPECT_EQ(cfg.allocationCallbacks.onFree, nullptr);
}
