// bv_flac as a data source and the FLAC backend's table, on hand-built streams; and the decoder
// reading FLAC made by the reference encoder.
#include "brivane.h"
#include "codecs/flac/flac_stream_writer.h"
#include "decoding/builtin_backends.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include "codecs/flac/flac_tool.h"
#endif

namespace {

using flactest::bit_writer;
using flactest::hand_frame;
using flactest::put_subframe_header;
using flactest::stream_header;

// channels x frames of 16-bit VERBATIM samples, frame f of channel c = 100 * c + f - 50, in
// blocks of 16; STREAMINFO states the total only when asked.
std::vector<uint8_t> flac_s16(uint32_t channels, uint32_t frames, bool statesTotal = true) {
    // Minimum and maximum block size are both 16 although the last block may be shorter, which
    // FLAC allows for the last one. A total of 0 is the format's way to say unknown.
    std::vector<uint8_t> bytes = stream_header({.sampleRate = 48000,
                                                .channels = channels,
                                                .bitsPerSample = 16,
                                                .minBlockSize = 16,
                                                .maxBlockSize = 16,
                                                .totalPCMFrameCount = statesTotal ? frames : 0});
    // number counts FLAC frames while start counts PCM frames: 40 PCM frames give blocks of 16, 16
    // and 8 at starts 0, 16 and 32, numbered 0, 1 and 2.
    for (uint32_t start = 0, number = 0; start < frames; start += 16, ++number) {
        const uint32_t block = frames - start < 16 ? frames - start : 16;
        // For independently coded channels FLAC stores the channel count less one, hence channels
        // - 1.
        const std::vector<uint8_t> f =
            hand_frame(block, channels - 1, 4, number, [&](bit_writer& w) {
                // Within a frame the channels follow one another, each with its own subframe of
                // block samples. Interleaving happens on decoding, so the tests index frame *
                // channels + channel.
                for (uint32_t c = 0; c < channels; ++c) {
                    put_subframe_header(w, 1, 0);
                    for (uint32_t i = 0; i < block; ++i) {
                        // The 64-bit factor makes the whole sum signed. In 32-bit unsigned
                        // arithmetic, channel 0 at frame 0 would be 4294967246 instead of -50.
                        w.put_signed(int64_t{100} * c + start + i - 50, 16);
                    }
                }
            });
        bytes.insert(bytes.end(), f.begin(), f.end());
    }
    return bytes;
}

int16_t sample_of(uint32_t channel, uint32_t frame) {
    // The same formula as in flac_s16, and the two must change together. The unsigned sum may
    // wrap, but narrowing to 16 bits brings the value back: channel 0, frame 0 gives -50.
    return static_cast<int16_t>(100 * channel + frame - 50);
}

// Only s16, s32 and f32 are honoured as preferences. Everything else, a missing config included,
// comes out as f32.
TEST(FlacBackend, OutputFormatFollowsThePreference) {
    const auto file = flac_s16(1, 16);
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
        const bv_decoding_backend_config config = bv_decoding_backend_config_init(c.preferred);
        bv_flac flac;
        // A null config must act like a config that prefers nothing, so the first two rows expect
        // the same result.
        ASSERT_EQ(bv_flac_init_memory(file.data(), file.size(), c.withConfig ? &config : nullptr,
                                      nullptr, &flac),
                  BV_SUCCESS);
        bv_format format = bv_format_unknown;
        // The bv_flac object is passed straight to the generic data source call, which must reach
        // the backend's own answer.
        ASSERT_EQ(bv_data_source_get_data_format(&flac, &format, nullptr, nullptr), BV_SUCCESS);
        EXPECT_EQ(format, c.expected) << c.preferred;
        bv_flac_uninit(&flac, nullptr);
    }
}

TEST(FlacBackend, ReadsSeeksAndQueries) {
    // 100 frames make six blocks of 16 and a last one of 4, so the reads below cross block
    // boundaries and finish in a short block.
    const auto file = flac_s16(6, 100);
    const bv_decoding_backend_config config = bv_decoding_backend_config_init(bv_format_s16);
    bv_flac flac;
    ASSERT_EQ(bv_flac_init_memory(file.data(), file.size(), &config, nullptr, &flac), BV_SUCCESS);

    bv_format format;
    uint32_t channels = 0, rate = 0;
    bv_channel map[8];
    // The filler is neither 0 nor one of the expected positions, so the zeros checked in entries 6
    // and 7 prove that the call clears the unused tail of the map.
    std::memset(map, 99, sizeof(map));
    ASSERT_EQ(bv_flac_get_data_format(&flac, &format, &channels, &rate, map, 8), BV_SUCCESS);
    EXPECT_EQ(format, bv_format_s16);
    EXPECT_EQ(channels, 6u);
    EXPECT_EQ(rate, 48000u);
    // The standard six-channel map is 5.1 with side channels.
    const bv_channel six[] = {BV_CHANNEL_FRONT_LEFT,   BV_CHANNEL_FRONT_RIGHT,
                              BV_CHANNEL_FRONT_CENTER, BV_CHANNEL_LFE,
                              BV_CHANNEL_SIDE_LEFT,    BV_CHANNEL_SIDE_RIGHT};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(map[i], six[i]) << i;
    EXPECT_EQ(map[6], 0);
    EXPECT_EQ(map[7], 0);

    // cursor starts at 9 so that the 0 expected below must have been written by the call.
    uint64_t length = 0, cursor = 9;
    ASSERT_EQ(bv_flac_get_length_in_pcm_frames(&flac, &length), BV_SUCCESS);
    EXPECT_EQ(length, 100u);
    ASSERT_EQ(bv_flac_get_cursor_in_pcm_frames(&flac, &cursor), BV_SUCCESS);
    EXPECT_EQ(cursor, 0u);

    // Reads across frame boundaries, a skip, a seek back and forward, and the end.
    std::vector<int16_t> out(100 * 6);
    uint64_t read = 0;
    // 21 frames end five frames into the second block, so this one read joins two blocks.
    ASSERT_EQ(bv_flac_read_pcm_frames(&flac, out.data(), 21, &read), BV_SUCCESS);
    ASSERT_EQ(read, 21u);
    for (uint32_t f = 0; f < 21; ++f) {
        for (uint32_t c = 0; c < 6; ++c)
            ASSERT_EQ(out[f * 6 + c], sample_of(c, f));
    }
    // A null output skips: the cursor moves from 21 to 31, the last frame of the second block,
    // without any samples being delivered.
    ASSERT_EQ(bv_flac_read_pcm_frames(&flac, nullptr, 10, &read), BV_SUCCESS);
    EXPECT_EQ(read, 10u);
    ASSERT_EQ(bv_flac_get_cursor_in_pcm_frames(&flac, &cursor), BV_SUCCESS);
    EXPECT_EQ(cursor, 31u);
    // From cursor 31 these go back to 5, forward to 77, then back to 16, which is the first frame
    // of a block. Channels 0 and 5 are the two ends of the interleaved frame.
    for (uint64_t target : {5u, 77u, 16u}) {
        ASSERT_EQ(bv_flac_seek_to_pcm_frame(&flac, target), BV_SUCCESS);
        ASSERT_EQ(bv_flac_read_pcm_frames(&flac, out.data(), 1, &read), BV_SUCCESS);
        EXPECT_EQ(out[0], sample_of(0, static_cast<uint32_t>(target))) << target;
        EXPECT_EQ(out[5], sample_of(5, static_cast<uint32_t>(target))) << target;
    }
    // The last seek and its one-frame read left the cursor at 17, so 83 frames remain. A short
    // read still succeeds; only the read that finds nothing reports the end.
    ASSERT_EQ(bv_flac_read_pcm_frames(&flac, out.data(), 1000, &read), BV_SUCCESS);
    EXPECT_EQ(read, 100u - 17u);
    EXPECT_EQ(bv_flac_read_pcm_frames(&flac, out.data(), 1000, &read), BV_AT_END);
    EXPECT_EQ(read, 0u);
    // A target beyond the length lands at the end.
    ASSERT_EQ(bv_flac_seek_to_pcm_frame(&flac, 5), BV_SUCCESS);
    ASSERT_EQ(bv_flac_seek_to_pcm_frame(&flac, 5000), BV_SUCCESS);
    EXPECT_EQ(bv_flac_read_pcm_frames(&flac, out.data(), 1, &read), BV_AT_END);
    // A count of 0 is the end too.
    ASSERT_EQ(bv_flac_seek_to_pcm_frame(&flac, 0), BV_SUCCESS);
    EXPECT_EQ(bv_flac_read_pcm_frames(&flac, out.data(), 0, &read), BV_AT_END);
    bv_flac_uninit(&flac, nullptr);
}

TEST(FlacBackend, UnknownLengthIsZero) {
    const auto file = flac_s16(2, 40, false);
    bv_flac flac;
    ASSERT_EQ(bv_flac_init_memory(file.data(), file.size(), nullptr, nullptr, &flac), BV_SUCCESS);
    // A nonzero start shows that the call writes 0. Not knowing the length is reported as success
    // with 0, so a caller cannot take 0 for an empty stream.
    uint64_t length = 7;
    EXPECT_EQ(bv_flac_get_length_in_pcm_frames(&flac, &length), BV_SUCCESS);
    EXPECT_EQ(length, 0u);
    std::vector<float> out(2 * 64);
    uint64_t read = 0;
    // Without a stated total the stream ends where its data ends: 64 frames are asked for and 40
    // arrive.
    EXPECT_EQ(bv_flac_read_pcm_frames(&flac, out.data(), 64, &read), BV_SUCCESS);
    EXPECT_EQ(read, 40u);
    // -50 * 2^16 * 2^-31
    EXPECT_EQ(out[0], -50.0f / 32768.0f);
    bv_flac_uninit(&flac, nullptr);
}

// The read and seek callbacks: every source position the module asks for reaches the caller.
TEST(FlacBackend, ReadsThroughCallbacks) {
    struct source {
        std::vector<uint8_t> bytes;
        size_t position = 0;
        int seeks = 0;
    };
    source s{flac_s16(2, 50), 0, 0};
    auto onRead = [](void* user, void* out, size_t bytes, size_t* pRead) -> bv_result {
        auto* p = static_cast<source*>(user);
        // Comparing with the bytes left avoids computing position + bytes, which could overflow.
        // The subtraction cannot wrap because onSeek keeps position within the data.
        const size_t n =
            bytes < p->bytes.size() - p->position ? bytes : p->bytes.size() - p->position;
        std::memcpy(out, p->bytes.data() + p->position, n);
        p->position += n;
        *pRead = n;
        // Only a read that yields nothing reports the end; a short one with data succeeds.
        return n == 0 ? BV_AT_END : BV_SUCCESS;
    };
    auto onSeek = [](void* user, int64_t offset, bv_seek_origin origin) -> bv_result {
        auto* p = static_cast<source*>(user);
        // Counted before the range check, so refused seeks count too.
        ++p->seeks;
        const int64_t base =
            origin == bv_seek_origin_current ? static_cast<int64_t>(p->position) : 0;
        // The position just past the last byte is accepted; a refused seek leaves position
        // unchanged.
        if (base + offset < 0 || base + offset > static_cast<int64_t>(p->bytes.size())) {
            return BV_INVALID_ARGS;
        }
        p->position = static_cast<size_t>(base + offset);
        return BV_SUCCESS;
    };
    const bv_decoding_backend_config config = bv_decoding_backend_config_init(bv_format_s32);
    bv_flac flac;
    ASSERT_EQ(bv_flac_init(onRead, onSeek, nullptr, &s, &config, nullptr, &flac), BV_SUCCESS);
    std::vector<int32_t> out(2 * 50);
    uint64_t read = 0;
    ASSERT_EQ(bv_flac_read_pcm_frames(&flac, out.data(), 50, &read), BV_SUCCESS);
    EXPECT_EQ(read, 50u);
    // Index 99 is channel 1 of frame 49, the last sample. Its value is 100 + 49 - 50 = 99, and a
    // 16-bit sample sits in the high half of an s32, hence the factor 65536.
    EXPECT_EQ(out[99], sample_of(1, 49) * 65536);
    ASSERT_EQ(bv_flac_seek_to_pcm_frame(&flac, 3), BV_SUCCESS);
    // Only that some seek reached the callback is checked, not how many, so the module stays free
    // to choose its way of seeking.
    EXPECT_GT(s.seeks, 0);
    ASSERT_EQ(bv_flac_read_pcm_frames(&flac, out.data(), 1, &read), BV_SUCCESS);
    EXPECT_EQ(out[0], sample_of(0, 3) * 65536);
    bv_flac_uninit(&flac, nullptr);
}

// Two kinds of refusal are kept apart: a missing object or read callback is BV_INVALID_ARGS, while
// input that cannot be opened, null or empty data included, is BV_INVALID_FILE.
TEST(FlacBackend, Failures) {
    const auto file = flac_s16(2, 16);
    bv_flac flac;
    EXPECT_EQ(bv_flac_init_memory(file.data(), file.size(), nullptr, nullptr, nullptr),
              BV_INVALID_ARGS);
    EXPECT_EQ(bv_flac_init_memory(nullptr, 10, nullptr, nullptr, &flac), BV_INVALID_FILE);
    EXPECT_EQ(bv_flac_init_memory(file.data(), 0, nullptr, nullptr, &flac), BV_INVALID_FILE);
    // 20 bytes end inside STREAMINFO, which with the marker and its block header takes 42.
    EXPECT_EQ(bv_flac_init_memory(file.data(), 20, nullptr, nullptr, &flac), BV_INVALID_FILE);
    EXPECT_EQ(bv_flac_init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &flac),
              BV_INVALID_ARGS);
    EXPECT_EQ(bv_flac_init_file(nullptr, nullptr, nullptr, &flac), BV_INVALID_FILE);
    EXPECT_EQ(bv_flac_init_file("/definitely/not/here.flac", nullptr, nullptr, &flac),
              BV_INVALID_FILE);
    EXPECT_EQ(bv_flac_init_file_w(nullptr, nullptr, nullptr, &flac), BV_INVALID_FILE);
    // Callbacks without any functions cannot allocate. bv_flac_init_memory reports that as
    // BV_INVALID_FILE, not as lack of memory.
    const bv_allocation_callbacks none = {};
    EXPECT_EQ(bv_flac_init_memory(file.data(), file.size(), nullptr, &none, &flac),
              BV_INVALID_FILE);
    // 64 bytes would be enough for a FLAC header, so it is the content that gets this refused, not
    // the length.
    std::vector<uint8_t> wav(64, 0);
    std::memcpy(wav.data(), "RIFF", 4);
    EXPECT_EQ(bv_flac_init_memory(wav.data(), wav.size(), nullptr, nullptr, &flac),
              BV_INVALID_FILE);

    EXPECT_EQ(bv_flac_read_pcm_frames(nullptr, nullptr, 1, nullptr), BV_INVALID_ARGS);
    EXPECT_EQ(bv_flac_seek_to_pcm_frame(nullptr, 0), BV_INVALID_ARGS);
    // Preset to 7 to show that outputs are zeroed even when the call fails; value below does the
    // same for the cursor.
    uint32_t channels = 7;
    EXPECT_EQ(bv_flac_get_data_format(nullptr, nullptr, &channels, nullptr, nullptr, 0),
              BV_INVALID_OPERATION);
    EXPECT_EQ(channels, 0u);
    uint64_t value = 5;
    EXPECT_EQ(bv_flac_get_cursor_in_pcm_frames(nullptr, &value), BV_INVALID_ARGS);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(bv_flac_get_length_in_pcm_frames(&flac, nullptr), BV_INVALID_ARGS);
    // Uninit must accept null and simply return.
    bv_flac_uninit(nullptr, nullptr);
}

// Unlike the bv_flac_ calls, where the caller supplies the object, the table allocates it.
// onUninit frees it and has to be given the same callbacks as the init.
TEST(FlacBackend, TableOwnsItsObjects) {
    const bv_decoding_backend_ops* ops = bv::decoding::builtin_backend_ops(bv_encoding_format_flac);
    ASSERT_NE(ops, nullptr);
    EXPECT_TRUE(bv_is_decoding_backend_enabled(bv_encoding_format_flac));
    const auto file = flac_s16(2, 16);
    const bv_decoding_backend_config config = bv_decoding_backend_config_init(bv_format_s16);

    // The object, and the module's one block.
    bvtest::counting_allocator allocator;
    const bv_allocation_callbacks callbacks = allocator.callbacks();
    bv_data_source* backend = nullptr;
    ASSERT_EQ(ops->onInitMemory(nullptr, file.data(), file.size(), &config, &callbacks, &backend),
              BV_SUCCESS);
    EXPECT_EQ(allocator.live.size(), 2u);
    // The 9s show which entries are written: two channels are filled in and the rest of the map is
    // zeroed.
    bv_channel map[4] = {9, 9, 9, 9};
    EXPECT_EQ(ops->onGetChannelMap(nullptr, backend, map, 4), BV_SUCCESS);
    EXPECT_EQ(map[0], BV_CHANNEL_FRONT_LEFT);
    EXPECT_EQ(map[1], BV_CHANNEL_FRONT_RIGHT);
    EXPECT_EQ(map[2], 0);
    EXPECT_EQ(ops->onGetChannelMap(nullptr, nullptr, map, 4), BV_INVALID_OPERATION);
    ops->onUninit(nullptr, backend, &callbacks);
    // Both blocks have to be gone, which covers the object as well as what the module allocated
    // for itself.
    EXPECT_TRUE(allocator.live.empty());

    // The object cannot be had; the module's block cannot be had: nothing stays allocated.
    allocator.failFrom = allocator.allocations();
    EXPECT_EQ(ops->onInitMemory(nullptr, file.data(), file.size(), &config, &callbacks, &backend),
              BV_OUT_OF_MEMORY);
    // One allocation later, the object is obtained and the module's own block fails. The error
    // then comes from opening the stream, so it is BV_INVALID_FILE, and the object already
    // allocated has to be released.
    allocator.failFrom = allocator.allocations() + 1;
    EXPECT_EQ(ops->onInitMemory(nullptr, file.data(), file.size(), &config, &callbacks, &backend),
              BV_INVALID_FILE);
    // backend still held the pointer freed by onUninit above, so null here means a failed init
    // clears the output.
    EXPECT_EQ(backend, nullptr);
    EXPECT_TRUE(allocator.live.empty());

    // Through a file, with the default allocator; the file is closed again.
    bvtest::scratch_dir dir;
    const std::string path = dir.write("table.flac", file);
    ASSERT_EQ(ops->onInitFile(nullptr, path.c_str(), &config, nullptr, &backend), BV_SUCCESS);
    // Room for 16 stereo frames. Index 31 is channel 1 of frame 15, which is 100 + 15 - 50 = 65.
    int16_t frames[32];
    uint64_t read = 0;
    EXPECT_EQ(bv_data_source_read_pcm_frames(backend, frames, 16, &read, BV_FALSE), BV_SUCCESS);
    EXPECT_EQ(read, 16u);
    EXPECT_EQ(frames[31], sample_of(1, 15));
    // Null callbacks again, to match the init that used the default allocator.
    ops->onUninit(nullptr, backend, nullptr);
}

#ifndef _WIN32

// A file opened by path is closed by uninit, and at once when the stream is refused.
TEST(FlacBackend, ClosesTheFilesItOpens) {
    bvtest::scratch_dir dir;
    const std::string good = dir.write("good.flac", flac_s16(2, 40));
    std::vector<uint8_t> junk = flac_s16(2, 40);
    // Only the first byte of the stream marker differs, so the file is opened and read before it
    // is refused. That is the path on which the descriptor must not stay open.
    junk[0] = 'X';
    const std::string bad = dir.write("bad.flac", junk);
    // Counted after both files are written. The checks are relative to this, as the process has
    // other descriptors open.
    const size_t before = bvtest::open_descriptors();
    bv_flac flac;
    EXPECT_EQ(bv_flac_init_file(bad.c_str(), nullptr, nullptr, &flac), BV_INVALID_FILE);
    EXPECT_EQ(bvtest::open_descriptors(), before);
    ASSERT_EQ(bv_flac_init_file(good.c_str(), nullptr, nullptr, &flac), BV_SUCCESS);
    // The file stays open for as long as the object lives.
    EXPECT_EQ(bvtest::open_descriptors(), before + 1);
    bv_flac_uninit(&flac, nullptr);
    EXPECT_EQ(bvtest::open_descriptors(), before);
}

// The decoder probes WAV, then FLAC, for memory, a named file and a misnamed one, and converts
// the reference encoder's stream; its stream info names FLAC.
TEST(FlacDecoding, DecoderReadsReferenceStreams) {
    BVTEST_REQUIRE_TOOL("flac");
    bvtest::scratch_dir dir;
    const uint32_t frames = 5000;
    const std::vector<int32_t> signal =
        bvtest::flac::make_signal(bvtest::flac::content::music, 24, 2, frames);
    ASSERT_TRUE(bvtest::flac::encode(dir, "x.flac", signal, 24, 2, "-8", 96000));
    const std::vector<uint8_t> file = bvtest::read_file(dir.path("x.flac"));
    // The same FLAC bytes under a .wav name: the content has to decide, not the extension.
    const std::string misnamed = dir.write("x.wav", file);

    // Input 0 is memory, 1 the well-named file and 2 the misnamed one.
    for (int input = 0; input < 3; ++input) {
        SCOPED_TRACE(input);
        // s24 is asked of the backend as s32 and narrowed by a shift: every sample survives.
        const bv_decoder_config config = bv_decoder_config_init(bv_format_s24, 0, 0);
        bv_decoder decoder;
        bv_result result;
        if (input == 0) {
            result = bv_decoder_init_memory(file.data(), file.size(), &config, &decoder);
        } else {
            const std::string path = input == 1 ? dir.path("x.flac") : misnamed;
            result = bv_decoder_init_file(path.c_str(), &config, &decoder);
        }
        ASSERT_EQ(result, BV_SUCCESS);
        bv_decoder_stream_info info;
        ASSERT_EQ(bv_decoder_get_stream_info(&decoder, &info), BV_SUCCESS);
        EXPECT_EQ(info.encodingFormat, bv_encoding_format_flac);
        EXPECT_STREQ(info.pContainerName, "FLAC");
        EXPECT_STREQ(info.pEncodingName, "FLAC");
        EXPECT_EQ(info.bitsPerSample, 24u);
        EXPECT_EQ(info.channels, 2u);
        EXPECT_EQ(info.sampleRate, 96000u);
        EXPECT_EQ(info.lengthInPCMFrames, frames);

        // Three bytes a sample and two channels. The 64 spare bytes cover the ten surplus frames
        // asked for below, which would take 60.
        std::vector<uint8_t> out(size_t{frames} * 2 * 3 + 64);
        const uint64_t n = bv_decoder_read_pcm_frames(&decoder, out.data(), frames + 10);
        ASSERT_EQ(n, frames);
        for (size_t i = 0; i < signal.size(); ++i) {
            // The three little-endian bytes go into the top of a 32-bit word, and the signed shift
            // down by 8 extends the sign: FE FF FF becomes 0xFFFFFE00 and then -2.
            const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(out[3 * i]) << 8 |
                                                   static_cast<uint32_t>(out[3 * i + 1]) << 16 |
                                                   static_cast<uint32_t>(out[3 * i + 2]) << 24) >>
                              8;
            ASSERT_EQ(v, signal[i]) << i;
        }
        bv_decoder_uninit(&decoder);
    }
}

#endif // _WIN32

} // namespace
