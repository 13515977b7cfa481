// The WAV writer against an in-memory sink whose write and seek can be made to misbehave, and
// against memory and file outputs.
#include "codecs/wav/wavio.h"
#include "core/os.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A seekable byte stream. Each write accepts at most perCall bytes while quota lasts, and may
// report more than it took to imitate a broken callback.
struct sink {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    size_t perCall = SIZE_MAX;
    // Counts down as bytes are taken, so it limits the sum over calls while perCall limits one
    // call. At 0 the sink refuses everything.
    size_t quota = SIZE_MAX;
    // Added to the return value of a write that took something. A write that took nothing still
    // reports 0.
    size_t overReport = 0;
    bool seekFails = false;
    // Counts attempts, failed ones included, because sink_seek increments it before looking at
    // seekFails.
    int seeks = 0;
};

size_t sink_write(void* pUserData, const void* pData, size_t bytesToWrite) {
    auto* s = static_cast<sink*>(pUserData);
    size_t n = bytesToWrite < s->perCall ? bytesToWrite : s->perCall;
    if (n > s->quota) n = s->quota;
    s->quota -= n;
    // The vector grows just when the write runs past its end. After a seek back into the header
    // the bytes are overwritten in place and the size stays, which is what lets the writer patch
    // its size fields.
    if (s->pos + n > s->bytes.size()) s->bytes.resize(s->pos + n);
    // With n of 0 the stream may still be empty and data() may be null, which memcpy must not be
    // given.
    if (n > 0) std::memcpy(s->bytes.data() + s->pos, pData, n);
    s->pos += n;
    // Zero must stay zero even with overReport set, or a refused write would look like progress to
    // the writer.
    return n == 0 ? 0 : n + s->overReport;
}

// Offsets count from the current position for wavio_seek_origin_current and from the start for any
// other origin. The target may equal the size, which is the append position, but may not lie
// beyond it, and a refused seek leaves pos as it was.
bool sink_seek(void* pUserData, int64_t offset, wavio_seek_origin origin) {
    auto* s = static_cast<sink*>(pUserData);
    s->seeks += 1;
    if (s->seekFails) return false;
    const int64_t target =
        (origin == wavio_seek_origin_current ? static_cast<int64_t>(s->pos) : 0) + offset;
    if (target < 0 || target > static_cast<int64_t>(s->bytes.size())) return false;
    s->pos = static_cast<size_t>(target);
    return true;
}

// Puts a little-endian value together byte by byte, so the result doesn't depend on the host's
// byte order: 0x40, 0x1F, 0, 0 gives 0x1F40, which is 8000. Going through at() makes a stream that
// is too short throw instead of being read past its end.
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b.at(at)} | uint32_t{b.at(at + 1)} << 8 | uint32_t{b.at(at + 2)} << 16 |
           uint32_t{b.at(at + 3)} << 24;
}
// The bytes are promoted to int before the shift, so the high byte isn't lost, and the cast brings
// the result back to 16 bits.
uint16_t u16_at(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

// Fixes the container to RIFF. A test that needs another container has to fill in
// wavio_data_format itself, as the Wave64 case does.
wavio_data_format make_format(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t bits) {
    return wavio_data_format{wavio_container_riff, tag, channels, rate, bits};
}

// Fills bytes that start 11, 48, 85 and wrap modulo 256. Because 37 is odd, a value comes back
// only after 256 bytes, so data that was dropped, repeated or shifted by a few bytes shows up in a
// comparison.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 37 + 11);
    return v;
}

// The whole stream the seeking writer makes for these frames, as an oracle for the other modes.
std::vector<uint8_t> seeking_stream(const wavio_data_format& format, uint64_t frames,
                                    const void* pData) {
    // The checks here are EXPECT because gtest's ASSERT macros can't be used in a function that
    // returns a value. After a failure the caller still receives whatever bytes were written,
    // possibly fewer than a header.
    sink s;
    wavio wav;
    EXPECT_TRUE(wavio_init_write(&wav, &format, sink_write, sink_seek, &s, nullptr));
    EXPECT_EQ(wavio_write_pcm_frames(&wav, frames, pData), frames);
    EXPECT_EQ(wavio_uninit_write(&wav), BV_SUCCESS);
    return s.bytes;
}

} // namespace

// Three one-byte frames leave the data chunk at an odd length, so one zero byte follows. The data
// size stays 3 while the RIFF size counts the padding: 36 + 3 + 1 = 40, in a stream of 48 bytes.
TEST(WavWriter, MonoU8OddCountIsPaddedAndPatched) {
    const uint8_t samples[3] = {0x80, 0x01, 0xFF};
    sink s;
    wavio wav;
    const wavio_data_format format = make_format(WAVIO_FORMAT_PCM, 1, 8000, 8);
    ASSERT_TRUE(wavio_init_write(&wav, &format, sink_write, sink_seek, &s, nullptr));
    EXPECT_EQ(wav.dataChunkPos, 44u);
    // The value is 8 less than the 36 that a finished stream without samples carries, so an
    // unpatched header can be told from a patched one.
    EXPECT_EQ(u32_at(s.bytes, 4), 28u) << "placeholder until the end";
    EXPECT_EQ(wavio_write_pcm_frames(&wav, 3, samples), 3u);
    EXPECT_EQ(wav.dataChunkSize, 3u);
    EXPECT_EQ(wavio_uninit_write(&wav), BV_SUCCESS);

    // 0x40, 0x1F is 8000 and appears twice, as the sample rate and as the byte rate, since a mono
    // 8-bit frame is one byte.
    const std::vector<uint8_t> expected = {
        'R', 'I', 'F', 'F', 40,  0,   0,   0,   'W',  'A',  'V', 'E', 'f',  'm',  't',  ' ',
        16,  0,   0,   0,   1,   0,   1,   0,   0x40, 0x1F, 0,   0,   0x40, 0x1F, 0,    0,
        1,   0,   8,   0,   'd', 'a', 't', 'a', 3,    0,    0,   0,   0x80, 0x01, 0xFF, 0};
    EXPECT_EQ(s.bytes, expected);
}

TEST(WavWriter, StereoFloatHeader) {
    const float frames[4] = {0.5f, -0.5f, 0.25f, -1.0f};
    sink s;
    wavio wav;
    const wavio_data_format format = make_format(WAVIO_FORMAT_IEEE_FLOAT, 2, 48000, 32);
    ASSERT_TRUE(wavio_init_write(&wav, &format, sink_write, sink_seek, &s, nullptr));
    EXPECT_EQ(wavio_write_pcm_frames(&wav, 2, frames), 2u);
    EXPECT_EQ(wavio_uninit_write(&wav), BV_SUCCESS);

    // Two frames of two 4-byte floats make 16 data bytes, so the stream is 44 + 16 = 60 bytes and
    // the RIFF size 36 + 16 = 52. The block align is 2 x 4 = 8 and the byte rate 48000 x 8 =
    // 384000.
    ASSERT_EQ(s.bytes.size(), 60u);
    EXPECT_EQ(u32_at(s.bytes, 4), 52u);
    EXPECT_EQ(u16_at(s.bytes, 20), 3u);
    EXPECT_EQ(u16_at(s.bytes, 22), 2u);
    EXPECT_EQ(u32_at(s.bytes, 24), 48000u);
    EXPECT_EQ(u32_at(s.bytes, 28), 384000u);
    EXPECT_EQ(u16_at(s.bytes, 32), 8u);
    EXPECT_EQ(u16_at(s.bytes, 34), 32u);
    EXPECT_EQ(u32_at(s.bytes, 40), 16u);
    EXPECT_EQ(std::memcmp(s.bytes.data() + 44, frames, sizeof(frames)), 0);
}

TEST(WavWriter, FailingSeekKeepsPlaceholders) {
    const uint8_t samples[5] = {1, 2, 3, 4, 5};
    sink s;
    s.seekFails = true;
    wavio wav;
    const wavio_data_format format = make_format(WAVIO_FORMAT_PCM, 1, 22050, 8);
    ASSERT_TRUE(wavio_init_write(&wav, &format, sink_write, sink_seek, &s, nullptr));
    EXPECT_EQ(wavio_write_pcm_frames(&wav, 5, samples), 5u);
    // Finishing succeeds although the sizes can't be patched, so the header fields are where the
    // difference shows.
    EXPECT_EQ(wavio_uninit_write(&wav), BV_SUCCESS);
    // Both attempts are made: a first seek that fails doesn't stop the second.
    EXPECT_EQ(s.seeks, 2);
    // 44 header bytes, 5 samples and 1 byte of padding. The padding needs no seek because the
    // position is already at the end.
    ASSERT_EQ(s.bytes.size(), 50u) << "samples and padding byte still appended";
    EXPECT_EQ(u32_at(s.bytes, 4), 28u);
    EXPECT_EQ(u32_at(s.bytes, 40), 0u);
}

TEST(WavWriter, ShortAndMisreportingWrites) {
    struct write_case {
        const char* what;
        size_t perCall;
        size_t quota; // bytes of sample data the sink takes
        size_t overReport;
        // Counts complete frames, while expectedBytes counts every byte the sink took. With a
        // quota of 7 that is 7 / 4 = 1 frame but 7 bytes, and the 3 bytes of the cut frame stay in
        // the stream.
        uint64_t expectedFrames;
        uint64_t expectedBytes;
    };
    // s16 stereo: 4 bytes a frame, 4 frames offered.
    const write_case cases[] = {
        {"pieces of 3 bytes are resumed", 3, SIZE_MAX, 0, 4, 16},
        {"7 bytes cover 1 frame", SIZE_MAX, 7, 0, 1, 7},
        {"nothing taken", SIZE_MAX, 0, 0, 0, 0},
        {"over-reporting is clamped", SIZE_MAX, SIZE_MAX, 100, 4, 16},
    };
    const std::vector<uint8_t> data = pattern(16);
    const wavio_data_format format = make_format(WAVIO_FORMAT_PCM, 2, 44100, 16);
    for (const write_case& c : cases) {
        SCOPED_TRACE(c.what);
        sink s;
        wavio wav;
        ASSERT_TRUE(wavio_init_write(&wav, &format, sink_write, sink_seek, &s, nullptr));
        // The limits are set after the init so that the 44 header bytes go through whole and the
        // quota applies to sample data alone.
        s.perCall = c.perCall;
        s.quota = c.quota;
        // In the over-reporting case the sink takes 16 bytes and claims 116. The writer must not
        // count more than it asked for, or the frame count and the data size would both come out
        // too large.
        s.overReport = c.overReport;
        EXPECT_EQ(wavio_write_pcm_frames(&wav, 4, data.data()), c.expectedFrames);
        EXPECT_EQ(wav.dataChunkSize, c.expectedBytes);
        // The limits are lifted before the end because finishing writes through the same callback:
        // the padding byte and the two size fields would otherwise be cut short too.
        s.perCall = SIZE_MAX;
        s.quota = SIZE_MAX;
        s.overReport = 0;
        EXPECT_EQ(wavio_uninit_write(&wav), BV_SUCCESS);
        // The 7-byte case is the one that needs padding here: the stream is 44 + 7 + 1 = 52 bytes,
        // the data size 7 and the RIFF size 7 + 1 + 36 = 44.
        const uint64_t padding = c.expectedBytes & 1;
        ASSERT_EQ(s.bytes.size(), 44 + c.expectedBytes + padding);
        EXPECT_EQ(u32_at(s.bytes, 40), c.expectedBytes);
        EXPECT_EQ(u32_at(s.bytes, 4), c.expectedBytes + padding + 36);
        EXPECT_EQ(std::memcmp(s.bytes.data() + 44, data.data(), c.expectedBytes), 0);
    }
}

namespace {
// Records what it is asked for and takes nothing, so the frames need not exist.
size_t refuse_write(void* pUserData, const void*, size_t bytesToWrite) {
    static_cast<std::vector<size_t>*>(pUserData)->push_back(bytesToWrite);
    return 0;
}
} // namespace

TEST(WavWriter, HugeFrameCountsAreAskedInWholeFramesWithoutOverflow) {
    struct huge_case {
        uint32_t bits;
        uint64_t frames;
        // SIZE_MAX is a multiple of 3, so for 24-bit mono it is itself a whole number of frames.
        // It is odd, so for 16-bit mono the largest whole-frame count is one less.
        size_t expectedRequest; // the largest whole-frame byte count that fits in size_t
    };
    // A wrapped frames x blockAlign would ask for 2^64 - 3 and for 0 bytes here.
    const huge_case cases[] = {{24, UINT64_MAX, SIZE_MAX}, {16, uint64_t{1} << 63, SIZE_MAX - 1}};
    for (const huge_case& c : cases) {
        SCOPED_TRACE(c.bits);
        sink s;
        wavio wav;
        const wavio_data_format format = make_format(WAVIO_FORMAT_PCM, 1, 8000, c.bits);
        ASSERT_TRUE(wavio_init_write(&wav, &format, sink_write, sink_seek, &s, nullptr));
        std::vector<size_t> requests;
        // The callback and its user data are swapped together, since refuse_write casts the
        // pointer to a vector and sink_write casts it to a sink. This comes after the init, so the
        // header has already gone to the sink.
        wav.onWrite = refuse_write;
        wav.pUserData = &requests;
        const uint8_t frame[4] = {};
        EXPECT_EQ(wavio_write_pcm_frames(&wav, c.frames, frame), 0u);
        // A return of 0 ends the write. Asking again would leave a second entry in the list.
        EXPECT_EQ(requests, std::vector<size_t>{c.expectedRequest}) << "one request, no retry";
        // The sink has to be back before the writer is finished, because the size fields are
        // patched through these members and sink_seek expects the same user data to be a sink.
        wav.onWrite = sink_write;
        wav.pUserData = &s;
        EXPECT_EQ(wavio_uninit_write(&wav), BV_SUCCESS);
        EXPECT_EQ(u32_at(s.bytes, 40), 0u);
    }
}

TEST(WavWriter, NothingToWrite) {
    sink s;
    wavio wav;
    const wavio_data_format format = make_format(WAVIO_FORMAT_PCM, 1, 8000, 16);
    ASSERT_TRUE(wavio_init_write(&wav, &format, sink_write, sink_seek, &s, nullptr));
    const int16_t sample = 7;
    // A zero count, null data and a null writer each give 0 frames, and none of them adds to the
    // 44 header bytes.
    EXPECT_EQ(wavio_write_pcm_frames(&wav, 0, &sample), 0u);
    EXPECT_EQ(wavio_write_pcm_frames(&wav, 1, nullptr), 0u);
    EXPECT_EQ(wavio_write_pcm_frames(nullptr, 1, &sample), 0u);
    EXPECT_EQ(s.bytes.size(), 44u);
    EXPECT_EQ(wavio_uninit_write(&wav), BV_SUCCESS);
    // Finishing still patches the header when no frame was written: the placeholder 28 becomes 36,
    // which is the 44 bytes less the first 8.
    EXPECT_EQ(u32_at(s.bytes, 4), 36u);
    EXPECT_EQ(s.bytes.size(), 44u);
    EXPECT_EQ(wavio_uninit_write(&wav), BV_INVALID_ARGS) << "a finished writer is no writer";
    EXPECT_EQ(wavio_uninit_write(nullptr), BV_INVALID_ARGS);
}

TEST(WavWriter, ShortHeaderFailsTheInit) {
    const wavio_data_format format = make_format(WAVIO_FORMAT_PCM, 2, 44100, 16);
    // No byte, a single byte, and one byte short of the 44-byte header.
    for (size_t quota : {size_t{0}, size_t{1}, size_t{43}}) {
        SCOPED_TRACE(quota);
        sink s;
        s.quota = quota;
        wavio wav;
        EXPECT_FALSE(wavio_init_write(&wav, &format, sink_write, sink_seek, &s, nullptr));
        EXPECT_EQ(wav.onWrite, nullptr) << "the object is left cleared";
    }
}

TEST(WavWriter, RefusesWhatTheHeaderCannotDescribe) {
    struct bad_case {
        const char* what;
        wavio_data_format format;
    };
    // Several entries sit just past a limit. Cut to 16 bits, tag 0x10001 would pass for PCM and
    // 65536 channels would become 0. 16384 channels of 4 bytes make a block of 65536, one more
    // than 16 bits hold, and 2 x 4 x 600000000 = 4800000000 bytes a second doesn't fit in 32 bits.
    const bad_case cases[] = {
        {"ADPCM tag", make_format(WAVIO_FORMAT_ADPCM, 1, 8000, 4)},
        {"extensible tag", make_format(WAVIO_FORMAT_EXTENSIBLE, 1, 8000, 16)},
        {"tag above 16 bits", make_format(0x10001, 1, 8000, 16)},
        {"12-bit PCM", make_format(WAVIO_FORMAT_PCM, 1, 8000, 12)},
        {"64-bit PCM", make_format(WAVIO_FORMAT_PCM, 1, 8000, 64)},
        {"16-bit float", make_format(WAVIO_FORMAT_IEEE_FLOAT, 1, 8000, 16)},
        {"no channels", make_format(WAVIO_FORMAT_PCM, 0, 8000, 16)},
        {"65536 channels", make_format(WAVIO_FORMAT_PCM, 65536, 8000, 8)},
        {"rate 0", make_format(WAVIO_FORMAT_PCM, 1, 0, 16)},
        {"block align 65536", make_format(WAVIO_FORMAT_PCM, 16384, 8000, 32)},
        {"byte rate beyond 32 bits", make_format(WAVIO_FORMAT_PCM, 2, 600000000, 32)},
        {"Wave64 container", wavio_data_format{wavio_container_w64, 1, 1, 8000, 16}},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.what);
        sink s;
        wavio wav;
        EXPECT_FALSE(wavio_init_write(&wav, &c.format, sink_write, sink_seek, &s, nullptr));
        // The format has to be checked before the first write, so a refusal leaves the output
        // untouched.
        EXPECT_TRUE(s.bytes.empty());
    }

    // A valid format, so that each refusal below comes from the one argument that is missing.
    const wavio_data_format good = make_format(WAVIO_FORMAT_PCM, 1, 8000, 16);
    sink s;
    wavio wav;
    EXPECT_FALSE(wavio_init_write(&wav, nullptr, sink_write, sink_seek, &s, nullptr));
    EXPECT_FALSE(wavio_init_write(&wav, &good, nullptr, sink_seek, &s, nullptr));
    EXPECT_FALSE(wavio_init_write(nullptr, &good, sink_write, sink_seek, &s, nullptr));
    bvtest::counting_allocator counter;
    bv_allocation_callbacks incomplete = counter.callbacks();
    // A callback set that can't free is refused at the init, even though this writer's output goes
    // to the sink.
    incomplete.onFree = nullptr;
    EXPECT_FALSE(wavio_init_write(&wav, &good, sink_write, sink_seek, &s, &incomplete));
    EXPECT_TRUE(s.bytes.empty());

    // The limits themselves are representable.
    struct edge_case {
        wavio_data_format format;
        uint16_t blockAlign;
        uint32_t avgBytesPerSec;
    };
    // 65535 one-byte channels fill the 16-bit block align exactly. 536870911 x 8 = 4294967288 is
    // the highest byte rate for 8-byte frames, as one more hertz would reach 2^32. The last entry
    // is an ordinary one: 6 x 3 = 18 and 96000 x 18 = 1728000.
    const edge_case edges[] = {
        {make_format(WAVIO_FORMAT_PCM, 65535, 1000, 8), 65535, 65535000},
        {make_format(WAVIO_FORMAT_IEEE_FLOAT, 1, 536870911, 64), 8, 4294967288u},
        {make_format(WAVIO_FORMAT_PCM, 6, 96000, 24), 18, 1728000},
    };
    for (const edge_case& e : edges) {
        SCOPED_TRACE(e.format.channels);
        sink out;
        ASSERT_TRUE(wavio_init_write(&wav, &e.format, sink_write, sink_seek, &out, nullptr));
        EXPECT_EQ(u16_at(out.bytes, 32), e.blockAlign);
        EXPECT_EQ(u32_at(out.bytes, 28), e.avgBytesPerSec);
        EXPECT_EQ(wavio_uninit_write(&wav), BV_SUCCESS);
    }
}

TEST(WavWriter, SequentialWritesFinalSizesUpFrontAndNeverSeeks) {
    // Enough for the largest case, three s24 stereo frames of 6 bytes. The smaller cases use the
    // front of it.
    const std::vector<uint8_t> data = pattern(3 * 6);
    struct sequential_case {
        const char* what;
        wavio_data_format format;
        uint64_t frames;
    };
    const sequential_case cases[] = {
        {"odd data size", make_format(WAVIO_FORMAT_PCM, 1, 8000, 8), 3},
        {"s24 stereo", make_format(WAVIO_FORMAT_PCM, 2, 44100, 24), 3},
        {"empty", make_format(WAVIO_FORMAT_IEEE_FLOAT, 1, 8000, 32), 0},
    };
    for (const sequential_case& c : cases) {
        SCOPED_TRACE(c.what);
        sink s;
        s.seekFails = true;
        wavio wav;
        ASSERT_TRUE(
            wavio_init_write_sequential(&wav, &c.format, c.frames, sink_write, &s, nullptr));
        EXPECT_EQ(wav.onSeek, nullptr);
        const auto expected = seeking_stream(c.format, c.frames, data.data());
        // Must stop the test here if the oracle came out short, because begin() + 44 below would
        // then run past its end.
        ASSERT_GE(expected.size(), 44u);
        EXPECT_EQ(s.bytes, std::vector<uint8_t>(expected.begin(), expected.begin() + 44))
            << "the header is final before any sample";
        EXPECT_EQ(wavio_write_pcm_frames(&wav, c.frames, data.data()), c.frames);
        EXPECT_EQ(wavio_uninit_write(&wav), BV_SUCCESS);
        EXPECT_EQ(s.seeks, 0);
        // Also covers the padding: three 8-bit frames end in the same extra zero byte as in the
        // seeking mode, 48 bytes in all.
        EXPECT_EQ(s.bytes, expected);
    }
}

TEST(WavWriter, SequentialSizesClampTo32Bits) {
    struct clamp_case {
        uint64_t frames;
        uint32_t riffSize;
        uint32_t dataSize;
    };
    // s16 mono: 2 bytes a frame.
    const clamp_case cases[] = {
        {0x7FFFFFEDull, 0xFFFFFFFEu, 0xFFFFFFDAu}, // the largest that fits exactly
        {0x7FFFFFEEull, 0xFFFFFFFFu, 0xFFFFFFDCu}, {0x7FFFFFFFull, 0xFFFFFFFFu, 0xFFFFFFFEu},
        {0x80000000ull, 0xFFFFFFFFu, 0xFFFFFFFFu}, {UINT64_MAX, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    const wavio_data_format format = make_format(WAVIO_FORMAT_PCM, 1, 8000, 16);
    for (const clamp_case& c : cases) {
        SCOPED_TRACE(c.frames);
        sink s;
        wavio wav;
        ASSERT_TRUE(wavio_init_write_sequential(&wav, &format, c.frames, sink_write, &s, nullptr));
        EXPECT_EQ(u32_at(s.bytes, 4), c.riffSize);
        EXPECT_EQ(u32_at(s.bytes, 40), c.dataSize);
        // No frame was written although many were announced. Finishing doesn't hold the writer to
        // the announced count.
        EXPECT_EQ(wavio_uninit_write(&wav), BV_SUCCESS);
    }
}

TEST(WavWriter, MemoryBlockGrowsAndIsHandedOver) {
    struct memory_case {
        const char* what;
        // A pointer to the member function that builds the callback set, so one loop can run every
        // combination on a fresh allocator.
        bv_allocation_callbacks (bvtest::counting_allocator::*callbacks)();
    };
    const memory_case cases[] = {
        {"malloc, realloc, free", &bvtest::counting_allocator::callbacks},
        {"malloc and free", &bvtest::counting_allocator::callbacks_without_realloc},
        {"realloc and free", &bvtest::counting_allocator::callbacks_realloc_only},
    };
    // Enough frames, written in uneven pieces, for several growths.
    const wavio_data_format format = make_format(WAVIO_FORMAT_PCM, 2, 44100, 24);
    const uint64_t frames = 20001;
    const std::vector<uint8_t> data = pattern(frames * 6);
    const auto expected = seeking_stream(format, frames, data.data());
    for (const memory_case& c : cases) {
        SCOPED_TRACE(c.what);
        bvtest::counting_allocator counter;
        const bv_allocation_callbacks callbacks = (counter.*c.callbacks)();
        // Both outputs start with junk that the writer must replace without reading it. Treating
        // this address as an existing block to grow or free would fail.
        void* pData = reinterpret_cast<void*>(uintptr_t{1});
        size_t size = 12345;
        wavio wav;
        ASSERT_TRUE(wavio_init_memory_write(&wav, &pData, &size, &format, &callbacks));
        uint64_t done = 0;
        // The pieces are 1, 4, 13, 40 and so on up to 9841 frames, which makes 14757 after nine of
        // them. The tenth is cut to the 5244 that remain. The uneven sizes let growth happen at
        // different fill levels.
        for (uint64_t piece = 1; done < frames; piece = piece * 3 + 1) {
            const uint64_t n = piece < frames - done ? piece : frames - done;
            ASSERT_EQ(wavio_write_pcm_frames(&wav, n, data.data() + done * 6), n);
            done += n;
        }
        EXPECT_EQ(wavio_uninit_write(&wav), BV_SUCCESS);
        ASSERT_NE(pData, nullptr);
        ASSERT_EQ(size, expected.size());
        EXPECT_EQ(std::memcmp(pData, expected.data(), size), 0);
        EXPECT_GT(counter.allocations(), 1u) << "grown more than once";
        // One block is left after finishing, and it is the one handed over. All earlier blocks
        // have been released, and the caller now owns this one and frees it with the same
        // callbacks.
        ASSERT_EQ(counter.live.size(), 1u);
        EXPECT_EQ(counter.live[0], pData);
        callbacks.onFree(pData, callbacks.pUserData);
        EXPECT_TRUE(counter.live.empty());
    }
}

TEST(WavWriter, MemoryGrowthFailureIsAShortWrite) {
    const wavio_data_format format = make_format(WAVIO_FORMAT_PCM, 2, 44100, 16);
    const std::vector<uint8_t> data = pattern(100000 * 4);

    bvtest::counting_allocator counter;
    // Refuses allocations from the first one on, so even the header can't be stored.
    counter.failFrom = 0;
    bv_allocation_callbacks callbacks = counter.callbacks();
    void* pData = nullptr;
    size_t size = 0;
    wavio wav;
    EXPECT_FALSE(wavio_init_memory_write(&wav, &pData, &size, &format, &callbacks))
        << "no room for the header";
    EXPECT_EQ(pData, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(counter.live.empty());

    // A fresh allocator starts its count again, and the callbacks are then taken from it anew.
    counter = bvtest::counting_allocator{};
    counter.failFrom = 1; // the header's block, and no growth after it
    callbacks = counter.callbacks();
    ASSERT_TRUE(wavio_init_memory_write(&wav, &pData, &size, &format, &callbacks));
    const uint64_t written = wavio_write_pcm_frames(&wav, 100000, data.data());
    EXPECT_LT(written, 100000u);
    EXPECT_EQ(wav.dataChunkSize % 4, 0u) << "whole frames fit in this block";
    EXPECT_EQ(wav.dataChunkSize / 4, written);
    // Finishing needs no further memory here: the data is a multiple of 4 bytes, so there is no
    // padding, and patching the sizes overwrites header bytes that already exist.
    EXPECT_EQ(wavio_uninit_write(&wav), BV_SUCCESS);
    ASSERT_NE(pData, nullptr);
    const std::vector<uint8_t> stream(static_cast<uint8_t*>(pData),
                                      static_cast<uint8_t*>(pData) + size);
    // The shortened stream is still consistent: its length and both size fields describe the
    // frames that were accepted, not the 100000 offered.
    EXPECT_EQ(size, 44 + written * 4);
    EXPECT_EQ(u32_at(stream, 40), written * 4);
    EXPECT_EQ(u32_at(stream, 4), written * 4 + 36);
    bv_free(pData, &callbacks);
    EXPECT_TRUE(counter.live.empty());

    // Both output pointers are required, as the block and its size are handed back through them.
    EXPECT_FALSE(wavio_init_memory_write(&wav, nullptr, &size, &format, &callbacks));
    EXPECT_FALSE(wavio_init_memory_write(&wav, &pData, nullptr, &format, &callbacks));
}

TEST(WavWriter, FileOutputNarrowAndWide) {
    const bvtest::scratch_dir scratch;
    const fs::path& dir = scratch.root();
    const wavio_data_format format = make_format(WAVIO_FORMAT_PCM, 2, 44100, 16);
    const std::vector<uint8_t> data = pattern(1001 * 4);
    const auto expected = seeking_stream(format, 1001, data.data());
#ifndef _WIN32
    // Taken before the first file is opened, so the comparison at the end covers the refused inits
    // as well as the finished writers.
    const size_t descriptors = bvtest::open_descriptors();
#endif

    const fs::path narrow = dir / "narrow.wav";
    // The scratch directory's name is ASCII; only the file name needs the wide encoding.
    const std::wstring widePath = dir.wstring() + L"/\u00e9t\u00e9 \u266b.wav";
    // The same file name as in widePath, built from a UTF-8 literal. Reading it back finds the
    // file only if the wide name was turned into that very name.
    const fs::path wide = dir / fs::path(u8"\u00e9t\u00e9 \u266b.wav");
    for (int useWide = 0; useWide < 2; ++useWide) {
        SCOPED_TRACE(useWide);
        wavio wav;
        const bool opened =
            useWide != 0 ? wavio_init_file_write_w(&wav, widePath.c_str(), &format, nullptr)
                         : wavio_init_file_write(&wav, narrow.string().c_str(), &format, nullptr);
        ASSERT_TRUE(opened);
        EXPECT_EQ(wav.onWrite, wavio_file_write);
        EXPECT_EQ(wavio_write_pcm_frames(&wav, 1001, data.data()), 1001u);
        EXPECT_EQ(wavio_uninit_write(&wav), BV_SUCCESS);
        EXPECT_EQ(bvtest::read_file(useWide != 0 ? wide : narrow), expected);
    }

    wavio wav;
    const fs::path missing = dir / "no such dir" / "x.wav";
    // The writer doesn't create missing directories, so the open fails and the init with it.
    EXPECT_FALSE(wavio_init_file_write(&wav, missing.string().c_str(), &format, nullptr));
    // Zero channels in an otherwise valid format. The check has to come before the file is opened,
    // or a refusal would leave an empty file behind.
    const wavio_data_format bad = make_format(WAVIO_FORMAT_PCM, 0, 44100, 16);
    const fs::path refused = dir / "refused.wav";
    EXPECT_FALSE(wavio_init_file_write(&wav, refused.string().c_str(), &bad, nullptr));
    EXPECT_FALSE(fs::exists(refused)) << "a refused format creates no file";
    EXPECT_FALSE(wavio_init_file_write(&wav, nullptr, &format, nullptr));
#ifndef _WIN32
    EXPECT_EQ(bvtest::open_descriptors(), descriptors) << "every file closed";
#endif
}
