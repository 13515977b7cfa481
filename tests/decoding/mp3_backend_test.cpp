// The MP3 backend and its stream reader: formats, length and cursor, seeking by rewinding and
// decoding forward, and damaged or hostile input, on Layer I streams of the tests' own.
#include "brivane.h"
#include "codecs/mp3/layer1_writer.h"
#include "codecs/mp3/mp3dec.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// 48 kHz joint stereo at 256 kbps: 384 frames of PCM per MPEG frame.
std::vector<uint8_t> stream(uint32_t frames, uint32_t mode = 1, uint32_t seed = 7) {
    bvtest::layer1_stream s;
    // The two indices are codes of the MPEG-1 header, not values: rate code 1 is 48 kHz, and
    // bitrate code 8 is 256 kbps in Layer I.
    s.sampleRateIndex = 1;
    s.bitrateIndex = 8;
    // The header's channel mode: 1 is joint stereo, and the tests below also use 0 for plain
    // stereo and 3 for mono. modeExtension has a meaning only in joint stereo.
    s.mode = mode;
    s.modeExtension = 2;
    s.frames = frames;
    s.seed = seed;
    return bvtest::make_layer1_stream(s);
}

struct mp3_object {
    std::unique_ptr<bv_mp3> p = std::make_unique<bv_mp3>();
    // True only while p holds an initialised reader. The destructor goes by it, so a test that
    // opens p without init_memory has to set it itself.
    bool open = false;
    ~mp3_object() {
        if (open) bv_mp3_uninit(p.get(), nullptr);
    }
    bv_result init_memory(const std::vector<uint8_t>& data, bv_format format) {
        const bv_decoding_backend_config config = bv_decoding_backend_config_init(format);
        const bv_result result =
            bv_mp3_init_memory(data.data(), data.size(), &config, nullptr, p.get());
        open = result == BV_SUCCESS;
        return result;
    }
};

std::vector<int16_t> read_all_s16(bv_mp3* pMP3, uint32_t channels) {
    std::vector<int16_t> all;
    // 997 is prime and shares no factor with 384, so successive reads start at ever different
    // places within the MPEG frames.
    std::vector<int16_t> piece(size_t{997} * channels);
    for (;;) {
        // Reset on each round, because the result code is not looked at: a read that fails without
        // a count then ends the loop.
        uint64_t got = 0;
        bv_mp3_read_pcm_frames(pMP3, piece.data(), 997, &got);
        all.insert(all.end(), piece.begin(),
                   piece.begin() + static_cast<ptrdiff_t>(got * channels));
        // A short read means the end, or an error, and either way nothing more is asked for.
        if (got < 997) break;
    }
    return all;
}

// Only a preference for s16 gives s16. Every other one gives f32, s32 included, unlike the FLAC
// backend.
TEST(Mp3Backend, OutputFormatIsS16OrF32) {
    const std::vector<uint8_t> data = stream(4);
    struct {
        bv_format preferred;
        bv_format got;
    } cases[] = {{bv_format_s16, bv_format_s16}, {bv_format_f32, bv_format_f32},
                 {bv_format_s32, bv_format_f32}, {bv_format_s24, bv_format_f32},
                 {bv_format_u8, bv_format_f32},  {bv_format_unknown, bv_format_f32}};
    for (const auto& tc : cases) {
        mp3_object mp3;
        ASSERT_EQ(mp3.init_memory(data, tc.preferred), BV_SUCCESS);
        bv_format format = bv_format_unknown;
        uint32_t channels = 0;
        uint32_t rate = 0;
        bv_channel map[4];
        ASSERT_EQ(bv_mp3_get_data_format(mp3.p.get(), &format, &channels, &rate, map, 4),
                  BV_SUCCESS);
        EXPECT_EQ(format, tc.got) << tc.preferred;
        EXPECT_EQ(channels, 2u);
        EXPECT_EQ(rate, 48000u);
        EXPECT_EQ(map[0], BV_CHANNEL_FRONT_LEFT);
        EXPECT_EQ(map[1], BV_CHANNEL_FRONT_RIGHT);
        // The map has room for four, and the entry after the two channels must be marked unused.
        EXPECT_EQ(map[2], BV_CHANNEL_NONE);
    }
}

TEST(Mp3Backend, FloatIsTheSixteenBitOutputScaledAndSkippingKeepsThePlace) {
    const std::vector<uint8_t> data = stream(20);
    mp3_object s16;
    ASSERT_EQ(s16.init_memory(data, bv_format_s16), BV_SUCCESS);
    // The straight 16-bit decode is the reference. It has 20 * 384 stereo frames, so 15360 values.
    const std::vector<int16_t> want = read_all_s16(s16.p.get(), 2);
    ASSERT_EQ(want.size(), size_t{20} * 384 * 2);

    mp3_object f32;
    ASSERT_EQ(f32.init_memory(data, bv_format_f32), BV_SUCCESS);
    // A null output skips 1000 frames; the next 5000 are the straight decode's, across frames.
    uint64_t got = 0;
    ASSERT_EQ(bv_mp3_read_pcm_frames(f32.p.get(), nullptr, 1000, &got), BV_SUCCESS);
    ASSERT_EQ(got, 1000u);
    std::vector<float> frames(size_t{5000} * 2);
    ASSERT_EQ(bv_mp3_read_pcm_frames(f32.p.get(), frames.data(), 1000, &got), BV_SUCCESS);
    // The offset is in values: the 1000 stereo frames read before take 2000. Splitting the 5000
    // frames over two reads checks that the second goes on exactly where the first stopped.
    ASSERT_EQ(bv_mp3_read_pcm_frames(f32.p.get(), frames.data() + 2000, 4000, &got), BV_SUCCESS);
    ASSERT_EQ(got, 4000u);
    for (size_t i = 0; i < frames.size(); ++i) {
        // want starts 2000 values in, past the 1000 skipped frames. Dividing a 16-bit value by a
        // power of two is exact in float, so plain equality is right.
        ASSERT_EQ(frames[i], static_cast<float>(want[2000 + i]) / 32768.0f) << i;
    }
    uint64_t cursor = 0;
    ASSERT_EQ(bv_mp3_get_cursor_in_pcm_frames(f32.p.get(), &cursor), BV_SUCCESS);
    // The 1000 skipped frames count as much as the 5000 delivered.
    EXPECT_EQ(cursor, 6000u);
    // To the end and past it.
    ASSERT_EQ(bv_mp3_read_pcm_frames(f32.p.get(), frames.data(), 5000, &got), BV_SUCCESS);
    // 7680 frames less the 6000 already passed leaves 1680, a short read that still succeeds.
    EXPECT_EQ(got, 20u * 384 - 6000);
    EXPECT_EQ(bv_mp3_read_pcm_frames(f32.p.get(), frames.data(), 5000, &got), BV_AT_END);
    EXPECT_EQ(got, 0u);
}

TEST(Mp3Backend, LengthWalksTheStreamAndKeepsTheCursor) {
    const std::vector<uint8_t> data = stream(30);
    mp3_object mp3;
    ASSERT_EQ(mp3.init_memory(data, bv_format_s16), BV_SUCCESS);
    std::vector<int16_t> frames(size_t{1000} * 2);
    uint64_t got = 0;
    // 1000 frames end inside the third MPEG frame, which covers 768 to 1151. The length walk
    // therefore has to restore a place in the middle of a frame, not just a frame start.
    ASSERT_EQ(bv_mp3_read_pcm_frames(mp3.p.get(), frames.data(), 1000, &got), BV_SUCCESS);
    // Asked twice, since the first walk must not disturb the second or the cursor.
    for (int i = 0; i < 2; ++i) {
        uint64_t length = 0;
        ASSERT_EQ(bv_mp3_get_length_in_pcm_frames(mp3.p.get(), &length), BV_SUCCESS);
        EXPECT_EQ(length, 30u * 384);
        uint64_t cursor = 0;
        ASSERT_EQ(bv_mp3_get_cursor_in_pcm_frames(mp3.p.get(), &cursor), BV_SUCCESS);
        EXPECT_EQ(cursor, 1000u);
    }
    // The next frames are the ones a straight read gives.
    mp3_object straight;
    ASSERT_EQ(straight.init_memory(data, bv_format_s16), BV_SUCCESS);
    const std::vector<int16_t> want = read_all_s16(straight.p.get(), 2);
    ASSERT_EQ(bv_mp3_read_pcm_frames(mp3.p.get(), frames.data(), 1000, &got), BV_SUCCESS);
    // Frames 1000 to 1999 of the straight decode, hence the offset of 2000 values.
    EXPECT_TRUE(std::equal(frames.begin(), frames.end(), want.begin() + 2000));
}

// Reads through callbacks over a block, to cover the reader's buffering.
struct memory_input {
    // Not owned; the data must outlive the reader.
    const std::vector<uint8_t>* pData;
    size_t position = 0;
};

bv_result input_read(void* pUserData, void* pBufferOut, size_t bytesToRead, size_t* pBytesRead) {
    auto* in = static_cast<memory_input*>(pUserData);
    // Short reads of odd sizes, as a pipe gives them.
    size_t n = std::min({bytesToRead, in->pData->size() - in->position, size_t{7777}});
    std::memcpy(pBufferOut, in->pData->data() + in->position, n);
    in->position += n;
    *pBytesRead = n;
    // Only an empty read reports the end; a short one with data is a success.
    return n == 0 ? BV_AT_END : BV_SUCCESS;
}

bv_result input_seek(void* pUserData, int64_t offset, bv_seek_origin origin) {
    auto* in = static_cast<memory_input*>(pUserData);
    const int64_t base = origin == bv_seek_origin_current ? static_cast<int64_t>(in->position) : 0;
    const int64_t target = base + offset;
    // The end itself is a valid position, and a refused seek leaves the old one in place.
    if (target < 0 || target > static_cast<int64_t>(in->pData->size())) return BV_ERROR;
    in->position = static_cast<size_t>(target);
    return BV_SUCCESS;
}

TEST(Mp3Backend, SeekThenReadEqualsTheStraightDecode) {
    const std::vector<uint8_t> data = stream(60);
    const uint64_t total = 60 * 384;
    mp3_object straight;
    ASSERT_EQ(straight.init_memory(data, bv_format_s16), BV_SUCCESS);
    const std::vector<int16_t> want = read_all_s16(straight.p.get(), 2);
    ASSERT_EQ(want.size(), total * 2);

    // The memory and callback inputs have to give identical frames for identical targets.
    for (int input = 0; input < 2; ++input) {
        SCOPED_TRACE(input == 0 ? "memory" : "callbacks");
        memory_input in{&data};
        mp3_object mp3;
        if (input == 0) {
            ASSERT_EQ(mp3.init_memory(data, bv_format_s16), BV_SUCCESS);
        } else {
            const bv_decoding_backend_config config =
                bv_decoding_backend_config_init(bv_format_s16);
            ASSERT_EQ(
                bv_mp3_init(input_read, input_seek, nullptr, &in, &config, nullptr, mp3.p.get()),
                BV_SUCCESS);
            // This reader was opened without the helper, so the flag is set by hand; otherwise the
            // destructor would not release it.
            mp3.open = true;
        }
        // 383 to 385 straddle the first MPEG frame boundary and total - 384 starts the last frame.
        // The closing 0 asks for a rewind from the very end.
        std::vector<uint64_t> targets = {0, 1, 383, 384, 385, 5000, total - 384, total - 1, 0};
        uint32_t x = 5;
        for (int i = 0; i < 16; ++i) {
            // A fixed sequence, so a failing target turns up again on the next run.
            x = x * 1664525u + 1013904223u;
            targets.push_back(x % total);
        }
        std::vector<int16_t> frames(size_t{1500} * 2);
        // The same reader runs through all targets, so each seek starts from what the previous
        // read left buffered.
        for (const uint64_t t : targets) {
            SCOPED_TRACE(t);
            ASSERT_EQ(bv_mp3_seek_to_pcm_frame(mp3.p.get(), t), BV_SUCCESS);
            uint64_t cursor = 0;
            bv_mp3_get_cursor_in_pcm_frames(mp3.p.get(), &cursor);
            EXPECT_EQ(cursor, t);
            uint64_t got = 0;
            bv_mp3_read_pcm_frames(mp3.p.get(), frames.data(), 1500, &got);
            // Near the end fewer than 1500 frames are left: one at total - 1, 384 at total - 384.
            ASSERT_EQ(got, std::min<uint64_t>(1500, total - t));
            ASSERT_TRUE(std::equal(frames.begin(), frames.begin() + static_cast<ptrdiff_t>(got * 2),
                                   want.begin() + static_cast<ptrdiff_t>(t * 2)));
        }
        // The end itself is reachable; beyond it the seek fails and leaves the reader at the end.
        EXPECT_EQ(bv_mp3_seek_to_pcm_frame(mp3.p.get(), total), BV_SUCCESS);
        uint64_t got = 0;
        EXPECT_EQ(bv_mp3_read_pcm_frames(mp3.p.get(), frames.data(), 10, &got), BV_AT_END);
        // Unlike the FLAC backend, which accepts a target beyond the end and lands there, this one
        // reports the failure.
        EXPECT_EQ(bv_mp3_seek_to_pcm_frame(mp3.p.get(), total + 1000), BV_ERROR);
        EXPECT_EQ(bv_mp3_read_pcm_frames(mp3.p.get(), frames.data(), 10, &got), BV_AT_END);
        // And a seek back recovers.
        ASSERT_EQ(bv_mp3_seek_to_pcm_frame(mp3.p.get(), 777), BV_SUCCESS);
        bv_mp3_read_pcm_frames(mp3.p.get(), frames.data(), 100, &got);
        ASSERT_EQ(got, 100u);
        // 100 stereo frames are 200 values, and frame 777 starts at value 1554 of the straight
        // decode.
        EXPECT_TRUE(std::equal(frames.begin(), frames.begin() + 200, want.begin() + 777 * 2));
    }
}

TEST(Mp3Backend, TheDecoderProbesMp3AfterWav) {
    const std::vector<uint8_t> data = stream(10);
    bv_decoder decoder;
    const bv_decoder_config config = bv_decoder_config_init(bv_format_s16, 0, 0);
    ASSERT_EQ(bv_decoder_init_memory(data.data(), data.size(), &config, &decoder), BV_SUCCESS);
    // 10 MPEG frames of 384.
    EXPECT_EQ(bv_decoder_get_length_in_pcm_frames(&decoder), 3840u);
    bv_decoder_stream_info info;
    ASSERT_EQ(bv_decoder_get_stream_info(&decoder, &info), BV_SUCCESS);
    EXPECT_EQ(info.encodingFormat, bv_encoding_format_mp3);
    EXPECT_STREQ(info.pContainerName, "MPEG-1");
    EXPECT_STREQ(info.pEncodingName, "Layer I");
    EXPECT_EQ(info.bitrateInKbps, 256u);
    EXPECT_EQ(info.channels, 2u);
    EXPECT_EQ(info.sampleRate, 48000u);
    bv_decoder_uninit(&decoder);
    // The same bytes are refused when only WAV may be tried, so the success above was due to
    // probing another backend.
    EXPECT_EQ(bv_decoder_init_memory_wav(data.data(), data.size(), &config, &decoder),
              BV_NO_BACKEND);
}

// Frame counts of damaged input: never more than the frames that are there, never a crash or a
// hang (the sanitizer build runs these too).
uint64_t frames_decoded(const std::vector<uint8_t>& data, bv_result* pInit = nullptr) {
    mp3_object mp3;
    const bv_result result = mp3.init_memory(data, bv_format_s16);
    if (pInit != nullptr) *pInit = result;
    // Returning here also keeps the division below from meeting a channel count of 0.
    if (result != BV_SUCCESS) return 0;
    uint32_t channels = 0;
    bv_mp3_get_data_format(mp3.p.get(), nullptr, &channels, nullptr, nullptr, 0);
    return read_all_s16(mp3.p.get(), channels).size() / channels;
}

TEST(Mp3Backend, TruncationAtEveryByteEndsCleanly) {
    const std::vector<uint8_t> data = stream(6);
    const size_t frameBytes = data.size() / 6;
    for (size_t size = 1; size <= data.size(); ++size) {
        const std::vector<uint8_t> cut(data.begin(), data.begin() + static_cast<ptrdiff_t>(size));
        bv_result init = BV_SUCCESS;
        const uint64_t frames = frames_decoded(cut, &init);
        // Every whole frame but a last one cut short (which cannot be confirmed) decodes.
        const uint64_t whole = size / frameBytes;
        // With 256-byte frames, a cut at 700 bytes leaves two whole ones: at most 768 PCM frames
        // may come out, and at least 384, because the second is followed by a stump. A cut at 512
        // must give all 768.
        EXPECT_LE(frames, whole * 384) << size;
        if (size % frameBytes == 0) {
            EXPECT_EQ(frames, whole * 384) << size;
        } else if (whole >= 2) {
            EXPECT_GE(frames, (whole - 1) * 384) << size;
        }
        // Less than one whole frame never opens, however valid its header is.
        if (size < frameBytes) {
            EXPECT_EQ(init, BV_INVALID_FILE) << size;
        }
    }
}

std::vector<uint8_t> with_insert(const std::vector<uint8_t>& data, size_t at,
                                 const std::vector<uint8_t>& insert) {
    // Copies the bytes before at, then insert, then the rest. An at of 0 puts insert first, and
    // data itself stays unchanged.
    std::vector<uint8_t> out(data.begin(), data.begin() + static_cast<ptrdiff_t>(at));
    out.insert(out.end(), insert.begin(), insert.end());
    out.insert(out.end(), data.begin() + static_cast<ptrdiff_t>(at), data.end());
    return out;
}

// Damage is skipped. The frame just before it cannot be confirmed (the header where it points is
// not its stream's) and goes with it; so do the frames before damage that comes within the first
// ten, which no chain of ten headers confirms.
TEST(Mp3Backend, JunkAndFalseSyncsBetweenFramesAreSkipped) {
    const std::vector<uint8_t> data = stream(16);
    const size_t frameBytes = data.size() / 16;
    // Fixed pseudo-random bytes, taken from the high end of the generator's state, where it varies
    // best.
    std::vector<uint8_t> junk(100);
    uint32_t x = 3;
    for (uint8_t& b : junk) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    // A header valid in every field, of another stream, followed by garbage.
    std::vector<uint8_t> falseSync = {0xFF, 0xFB, 0x90, 0x44};
    falseSync.insert(falseSync.end(), junk.begin(), junk.begin() + 40);
    // A header of this stream, alone.
    std::vector<uint8_t> ownSync(data.begin(), data.begin() + 4);
    ownSync.insert(ownSync.end(), junk.begin(), junk.begin() + 20);
    struct {
        const char* name;
        std::vector<uint8_t> input;
        // Frames out of 16 that must survive. Damage after frame 12 costs only the frame before
        // it, leaving 15; after frame 3 it costs all three, leaving 13; ahead of the first frame
        // it costs none.
        uint64_t minFrames;
    } cases[] = {
        {"junk between frames 12 and 13", with_insert(data, 12 * frameBytes, junk), 15},
        {"junk between frames 3 and 4", with_insert(data, 3 * frameBytes, junk), 13},
        {"junk before the first frame", with_insert(data, 0, junk), 16},
        {"a false sync between frames", with_insert(data, 12 * frameBytes, falseSync), 15},
        {"a lone header of the stream", with_insert(data, 12 * frameBytes, ownSync), 15},
        {"an ID3v2-like tag first", with_insert(data, 0, {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 30}),
         16},
    };
    for (const auto& tc : cases) {
        const uint64_t frames = frames_decoded(tc.input);
        EXPECT_GE(frames, tc.minFrames * 384) << tc.name;
        // The upper bound shows that no inserted bytes were decoded as a frame of their own.
        EXPECT_LE(frames, 16u * 384) << tc.name;
    }
}

TEST(Mp3Backend, InputWithoutAFrameFailsToOpen) {
    std::vector<uint8_t> tagOnly = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 100};
    // The tag header takes 10 bytes and declares 100 more, so the input is a complete tag with
    // nothing after it.
    tagOnly.resize(110, 0);
    std::vector<uint8_t> junk(5000);
    for (size_t i = 0; i < junk.size(); ++i)
        junk[i] = static_cast<uint8_t>(i * 131 + 7);
    for (const auto* pData : {&tagOnly, &junk}) {
        bv_result init = BV_SUCCESS;
        frames_decoded(*pData, &init);
        EXPECT_EQ(init, BV_INVALID_FILE);
    }
    // Each init on this object is expected to fail, so there is nothing to uninit.
    bv_mp3 mp3;
    EXPECT_EQ(bv_mp3_init_memory(nullptr, 10, nullptr, nullptr, &mp3), BV_INVALID_FILE);
    EXPECT_EQ(bv_mp3_init_memory(tagOnly.data(), 0, nullptr, nullptr, &mp3), BV_INVALID_FILE);
    EXPECT_EQ(bv_mp3_init_file("/nonexistent/x.mp3", nullptr, nullptr, &mp3), BV_INVALID_FILE);
    EXPECT_EQ(bv_mp3_init_file(nullptr, nullptr, nullptr, &mp3), BV_INVALID_FILE);
    EXPECT_EQ(bv_mp3_init(nullptr, input_seek, nullptr, nullptr, nullptr, nullptr, &mp3),
              BV_INVALID_ARGS);
    EXPECT_EQ(bv_mp3_init_memory(tagOnly.data(), 1, nullptr, nullptr, nullptr), BV_INVALID_ARGS);
    // Callbacks the reader cannot allocate with.
    const std::vector<uint8_t> data = stream(3);
    bv_allocation_callbacks none = {};
    bvtest::counting_allocator allocator;
    bv_allocation_callbacks noFree = allocator.callbacks();
    // Allocating would still work with these, but nothing could be released, so the init has to
    // refuse them just like callbacks with no functions at all.
    noFree.onFree = nullptr;
    EXPECT_EQ(bv_mp3_init_memory(data.data(), data.size(), nullptr, &noFree, &mp3),
              BV_INVALID_FILE);
    EXPECT_EQ(bv_mp3_init_memory(data.data(), data.size(), nullptr, &none, &mp3), BV_INVALID_FILE);
}

// A memory block is handed to the frame decoder in windows: 17 MiB of zeros before the frames
// take more than one, and the frames after them all decode.
TEST(Mp3Backend, LongJunkBeforeTheFramesInMemory) {
    const std::vector<uint8_t> data = stream(5);
    // The 3 extra bytes put the first frame at an offset that is not a multiple of 4, so finding
    // it cannot depend on alignment.
    std::vector<uint8_t> input((size_t{17} << 20) + 3, 0);
    input.insert(input.end(), data.begin(), data.end());
    EXPECT_EQ(frames_decoded(input), 5u * 384);
}

// A later frame with another channel count is not converted, and nothing is copied past either
// buffer: frames stay as wide as the first frame's.
TEST(Mp3Backend, AChannelCountChangeIsNotConvertedAndStaysInBounds) {
    // Mode 0 is stereo and mode 3 mono; the seeds differ so that the two halves do not carry the
    // same data.
    const std::vector<uint8_t> stereo = stream(4, 0, 1);
    const std::vector<uint8_t> mono = stream(4, 3, 2);
    std::vector<uint8_t> stereoThenMono = stereo;
    stereoThenMono.insert(stereoThenMono.end(), mono.begin(), mono.end());
    std::vector<uint8_t> monoThenStereo = mono;
    monoThenStereo.insert(monoThenStereo.end(), stereo.begin(), stereo.end());

    mp3_object a;
    ASSERT_EQ(a.init_memory(stereoThenMono, bv_format_s16), BV_SUCCESS);
    const std::vector<int16_t> wide = read_all_s16(a.p.get(), 2);
    // Of the eight MPEG frames one may be lost at the change, since the header that follows it
    // does not match. Each remaining frame counts two values, the mono ones too.
    EXPECT_GE(wide.size(), size_t{7} * 384 * 2);
    // The mono frames fill the left channel; the right one is silent.
    for (size_t f = wide.size() / 2 - 384; f < wide.size() / 2; ++f) {
        ASSERT_EQ(wide[2 * f + 1], 0) << f;
    }

    mp3_object b;
    ASSERT_EQ(b.init_memory(monoThenStereo, bv_format_f32), BV_SUCCESS);
    uint32_t channels = 0;
    bv_mp3_get_data_format(b.p.get(), nullptr, &channels, nullptr, nullptr, 0);
    EXPECT_EQ(channels, 1u);
    // One value a frame, and one frame more than the input can give. If the stereo frames were
    // written two values wide, they would run past this buffer.
    std::vector<float> narrow(size_t{8} * 384 + 1);
    uint64_t got = 0;
    bv_mp3_read_pcm_frames(b.p.get(), narrow.data(), narrow.size(), &got);
    // Again at most one MPEG frame may be lost at the change, and stereo frames still count as 384
    // each, not 768.
    EXPECT_GE(got, 7u * 384);
    EXPECT_LE(got, 8u * 384);
}

} // namespace
