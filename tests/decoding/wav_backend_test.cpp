// bv_wav as a data source and the WAV backend's table, which is what the decoder drives.
#include "brivane.h"
#include "decoding/builtin_backends.h"
#include "decoding/wav_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

using wavfixture::signal_s16;
using wavfixture::wav_s16;

namespace {

// Each row opens the same 16-frame s16 file with a different preference and asks what format comes
// out. Only s16, s32 and f32 are kept as asked. No config, unknown, u8 and s24 all end at f32,
// even though the file itself stores s16, so the fallback doesn't follow the stored format.
TEST(WavBackend, OutputFormatFollowsThePreference) {
    const auto file = wav_s16(signal_s16(16, 1), 1, 8000);
    const struct {
        bool withConfig;
        bv_format preferred;
        bv_format expected;
    } cases[] = {
        {false, bv_format_unknown, bv_format_f32}, {true, bv_format_unknown, bv_format_f32},
        {true, bv_format_u8, bv_format_f32},       {true, bv_format_s24, bv_format_f32},
        {true, bv_format_s16, bv_format_s16},      {true, bv_format_s32, bv_format_s32},
        {true, bv_format_f32, bv_format_f32},
    };
    for (const auto& c : cases) {
        // Built for every row, but passed on only when withConfig is set. The first row hands over
        // a null config instead, to show that it acts like an unknown preference.
        const bv_decoding_backend_config config = bv_decoding_backend_config_init(c.preferred);
        bv_wav wav;
        ASSERT_EQ(bv_wav_init_memory(file.data(), file.size(), c.withConfig ? &config : nullptr,
                                     nullptr, &wav),
                  BV_SUCCESS);
        bv_format format = bv_format_unknown;
        // Asked through the generic data source call with the bv_wav itself, so this also checks
        // that the object can stand in as a bv_data_source. The outputs that aren't wanted are
        // passed as null.
        ASSERT_EQ(bv_data_source_get_data_format(&wav, &format, nullptr, nullptr), BV_SUCCESS);
        EXPECT_EQ(format, c.expected) << c.preferred;
        bv_wav_uninit(&wav, nullptr);
    }
}

TEST(WavBackend, ReadsSeeksAndQueries) {
    const auto samples = signal_s16(100, 6);
    const auto file = wav_s16(samples, 6, 48000);
    const bv_decoding_backend_config config = bv_decoding_backend_config_init(bv_format_s32);
    bv_wav wav;
    ASSERT_EQ(bv_wav_init_memory(file.data(), file.size(), &config, nullptr, &wav), BV_SUCCESS);

    bv_format format;
    uint32_t channels = 0, rate = 0;
    // Room for two entries although the file has six channels. The capacity passed below limits
    // what is written, and the 99s make sure the checked values came from the call.
    bv_channel map[2] = {99, 99};
    ASSERT_EQ(bv_wav_get_data_format(&wav, &format, &channels, &rate, map, 2), BV_SUCCESS);
    EXPECT_EQ(channels, 6u);
    EXPECT_EQ(rate, 48000u);
    EXPECT_EQ(map[0], BV_CHANNEL_FRONT_LEFT);
    EXPECT_EQ(map[1], BV_CHANNEL_FRONT_RIGHT);

    uint64_t length = 0;
    ASSERT_EQ(bv_wav_get_length_in_pcm_frames(&wav, &length), BV_SUCCESS);
    EXPECT_EQ(length, 100u);

    // Twenty frames more than the file holds, so the first read comes up short. A short read still
    // returns BV_SUCCESS with the count it got; BV_AT_END comes only from the next read, which
    // gets nothing.
    std::vector<int32_t> out(120 * 6);
    uint64_t read = 0;
    EXPECT_EQ(bv_wav_read_pcm_frames(&wav, out.data(), 120, &read), BV_SUCCESS);
    EXPECT_EQ(read, 100u);
    // Widening s16 to s32 puts the sample in the upper 16 bits, which is a multiplication by
    // 65536: 1 becomes 65536 and -32768 becomes the s32 minimum.
    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(out[i], samples[i] * 65536) << i;
    EXPECT_EQ(bv_wav_read_pcm_frames(&wav, out.data(), 10, &read), BV_AT_END);
    EXPECT_EQ(read, 0u);

    // Beyond the end lands on the last frame.
    ASSERT_EQ(bv_wav_seek_to_pcm_frame(&wav, 1000), BV_SUCCESS);
    // Seeking to 1000 in a 100-frame file leaves the cursor at 99, not 100. One frame therefore
    // remains: the read of 10 gives 1, and its first channel is sample 99 * 6 = 594.
    uint64_t cursor = 0;
    ASSERT_EQ(bv_wav_get_cursor_in_pcm_frames(&wav, &cursor), BV_SUCCESS);
    EXPECT_EQ(cursor, 99u);
    EXPECT_EQ(bv_wav_read_pcm_frames(&wav, out.data(), 10, &read), BV_SUCCESS);
    EXPECT_EQ(read, 1u);
    EXPECT_EQ(out[0], samples[99 * 6] * 65536);
    bv_wav_uninit(&wav, nullptr);
}

// A file cut off inside its data chunk, opened by path (the reader's own file, whose size it
// knows) and through callbacks over the same file (size unknown): a skip reports the frames
// there are and then the end; a seek beyond them fails and moves nothing.
TEST(WavBackend, SkipsAndSeeksInACutOffFile) {
    const auto samples = signal_s16(57330, 1);
    const auto whole = wav_s16(samples, 1, 8000);
    // The fixture's data starts at byte 56: 12 bytes of RIFF header, 12 of JUNK, 24 of fmt and 8
    // of data chunk header. The cut keeps 739 whole two-byte frames and one byte of the next,
    // which must not be counted as a frame.
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + 56 + 739 * 2 + 1);
    bvtest::scratch_dir dir;
    const std::string path = dir.write("cut.wav", cut);
    const bv_decoding_backend_config config = bv_decoding_backend_config_init(bv_format_s16);

    FILE* stream = std::fopen(path.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    // The lambdas capture nothing, so that they convert to plain function pointers; the FILE comes
    // in through pUserData. A short read is a success here, and only a read of zero bytes reports
    // the end.
    const bv_read_proc onRead = [](void* pUserData, void* pOut, size_t bytes, size_t* pRead) {
        *pRead = std::fread(pOut, 1, bytes, static_cast<FILE*>(pUserData));
        return *pRead == 0 ? BV_AT_END : BV_SUCCESS;
    };
    const bv_seek_proc onSeek = [](void* pUserData, int64_t offset, bv_seek_origin origin) {
        const int whence = origin == bv_seek_origin_current ? SEEK_CUR : SEEK_SET;
        return std::fseek(static_cast<FILE*>(pUserData), static_cast<long>(offset), whence) == 0
                   ? BV_SUCCESS
                   : BV_ERROR;
    };
    // The pass by path goes first and doesn't use `stream`, so the callback pass finds it still at
    // byte 0.
    for (const bool byPath : {true, false}) {
        bv_wav wav;
        ASSERT_EQ(byPath ? bv_wav_init_file(path.c_str(), &config, nullptr, &wav)
                         : bv_wav_init(onRead, onSeek, nullptr, stream, &config, nullptr, &wav),
                  BV_SUCCESS);
        uint64_t value = 0;
        // The length is the one the data chunk header declares, 57330 frames, not the 739 that are
        // present.
        ASSERT_EQ(bv_wav_get_length_in_pcm_frames(&wav, &value), BV_SUCCESS);
        EXPECT_EQ(value, 57330u);
        uint64_t read = 0;
        // A null output buffer makes the read a skip, which still has to count the frames that are
        // really there.
        EXPECT_EQ(bv_wav_read_pcm_frames(&wav, nullptr, 100000, &read), BV_SUCCESS);
        EXPECT_EQ(read, 739u) << byPath;
        EXPECT_EQ(bv_wav_read_pcm_frames(&wav, nullptr, 100000, &read), BV_AT_END);
        EXPECT_EQ(read, 0u);

        // Frame 700 is present and 50000 is not, though 50000 is below the declared 57330. So the
        // clamping to the last frame seen for a seek past the declared length doesn't apply, and
        // the seek fails.
        ASSERT_EQ(bv_wav_seek_to_pcm_frame(&wav, 700), BV_SUCCESS);
        EXPECT_EQ(bv_wav_seek_to_pcm_frame(&wav, 50000), BV_ERROR);
        ASSERT_EQ(bv_wav_get_cursor_in_pcm_frames(&wav, &value), BV_SUCCESS);
        EXPECT_EQ(value, 700u);
        // Reading a frame shows that the stream position is still at 700 too, not just the
        // reported cursor.
        int16_t frame = 0;
        EXPECT_EQ(bv_wav_read_pcm_frames(&wav, &frame, 1, &read), BV_SUCCESS);
        EXPECT_EQ(frame, samples[700]);
        bv_wav_uninit(&wav, nullptr);
    }
    // The test opened this stream, so it closes it, and only after the callback pass has finished
    // with it.
    std::fclose(stream);
}

TEST(WavBackend, Failures) {
    const auto file = wav_s16(signal_s16(16, 2), 2, 8000);
    bv_wav wav;
    EXPECT_EQ(bv_wav_init_memory(file.data(), file.size(), nullptr, nullptr, nullptr),
              BV_INVALID_ARGS);
    EXPECT_EQ(bv_wav_init_memory(nullptr, 10, nullptr, nullptr, &wav), BV_INVALID_FILE);
    EXPECT_EQ(bv_wav_init_memory(file.data(), 0, nullptr, nullptr, &wav), BV_INVALID_FILE);
    // Twenty bytes end right after the JUNK chunk's header, before any fmt or data chunk.
    EXPECT_EQ(bv_wav_init_memory(file.data(), 20, nullptr, nullptr, &wav), BV_INVALID_FILE);
    EXPECT_EQ(bv_wav_init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &wav),
              BV_INVALID_ARGS);
    EXPECT_EQ(bv_wav_init_file(nullptr, nullptr, nullptr, &wav), BV_INVALID_FILE);
    EXPECT_EQ(bv_wav_init_file("/definitely/not/here.wav", nullptr, nullptr, &wav),
              BV_INVALID_FILE);
    // Callbacks that are all null aren't the same as a null pointer to callbacks, which selects
    // the default allocator. Here the init fails, with BV_INVALID_FILE where the backend table
    // reports BV_OUT_OF_MEMORY.
    const bv_allocation_callbacks none = {};
    EXPECT_EQ(bv_wav_init_memory(file.data(), file.size(), nullptr, &none, &wav), BV_INVALID_FILE);

    EXPECT_EQ(bv_wav_read_pcm_frames(nullptr, nullptr, 1, nullptr), BV_INVALID_ARGS);
    EXPECT_EQ(bv_wav_seek_to_pcm_frame(nullptr, 0), BV_INVALID_ARGS);
    // Starts nonzero so that the check below proves the output is cleared even when the call
    // fails. `value` does the same for the cursor.
    uint32_t channels = 7;
    EXPECT_EQ(bv_wav_get_data_format(nullptr, nullptr, &channels, nullptr, nullptr, 0),
              BV_INVALID_OPERATION);
    EXPECT_EQ(channels, 0u);
    uint64_t value = 5;
    EXPECT_EQ(bv_wav_get_cursor_in_pcm_frames(nullptr, &value), BV_INVALID_ARGS);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(bv_wav_get_length_in_pcm_frames(&wav, nullptr), BV_INVALID_ARGS);
    bv_wav_uninit(nullptr, nullptr);
}

TEST(WavBackend, TableOwnsItsObjects) {
    const bv_decoding_backend_ops* ops = bv::decoding::wav_backend_ops();
    ASSERT_NE(ops->onInit, nullptr);
    ASSERT_NE(ops->onInitFile, nullptr);
    ASSERT_NE(ops->onInitFileW, nullptr);
    ASSERT_NE(ops->onInitMemory, nullptr);
    const auto file = wav_s16(signal_s16(16, 2), 2, 8000);
    const bv_decoding_backend_config config = bv_decoding_backend_config_init(bv_format_s16);

    bvtest::counting_allocator allocator;
    const bv_allocation_callbacks callbacks = allocator.callbacks();
    bv_data_source* backend = nullptr;
    ASSERT_EQ(ops->onInitMemory(nullptr, file.data(), file.size(), &config, &callbacks, &backend),
              BV_SUCCESS);
    // An open backend holds exactly one block from the caller's allocator.
    EXPECT_EQ(allocator.live.size(), 1u);
    bv_channel map[4] = {9, 9, 9, 9};
    EXPECT_EQ(ops->onGetChannelMap(nullptr, backend, map, 4), BV_SUCCESS);
    EXPECT_EQ(map[0], BV_CHANNEL_FRONT_LEFT);
    EXPECT_EQ(map[1], BV_CHANNEL_FRONT_RIGHT);
    // The stereo file fills two of the four entries, and the one after them is cleared rather than
    // left at 9.
    EXPECT_EQ(map[2], 0);
    EXPECT_EQ(ops->onGetChannelMap(nullptr, nullptr, map, 4), BV_INVALID_OPERATION);
    // Takes the same callbacks as the init, so the block goes back to the allocator that gave it.
    ops->onUninit(nullptr, backend, &callbacks);
    EXPECT_TRUE(allocator.live.empty());

    // A failed init frees its object; no memory fails before anything is parsed.
    std::vector<uint8_t> junk(64, 0);
    // `backend` still holds the pointer released above, so the null check that follows shows that
    // a failed init resets it.
    EXPECT_EQ(ops->onInitMemory(nullptr, junk.data(), junk.size(), &config, &callbacks, &backend),
              BV_INVALID_FILE);
    EXPECT_EQ(backend, nullptr);
    EXPECT_TRUE(allocator.live.empty());
    // The file passed next is the valid one, so the failure can only come from the allocator. The
    // setting stays on, but the last part passes null callbacks and isn't affected by it.
    allocator.failFrom = 0;
    EXPECT_EQ(ops->onInitMemory(nullptr, file.data(), file.size(), &config, &callbacks, &backend),
              BV_OUT_OF_MEMORY);

    // Through a file, with the default allocator.
    bvtest::scratch_dir dir;
    const std::string path = dir.write("table.wav", file);
    ASSERT_EQ(ops->onInitFile(nullptr, path.c_str(), &config, nullptr, &backend), BV_SUCCESS);
    // 16 frames of two channels. The read goes through the generic data source call, which accepts
    // the object made by the table.
    int16_t frames[32];
    uint64_t read = 0;
    EXPECT_EQ(bv_data_source_read_pcm_frames(backend, frames, 16, &read, BV_FALSE), BV_SUCCESS);
    EXPECT_EQ(read, 16u);
    ops->onUninit(nullptr, backend, nullptr);
}

} // namespace
