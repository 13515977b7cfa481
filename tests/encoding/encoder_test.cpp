// The encoder through application callbacks and files, with sox and ffprobe as independent
// readers of what it writes.
#include "brivane.h"
#include "core/os.h"
#include "support/host_tools.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The application's output: a seekable byte stream that can refuse bytes or seeks.
struct output {
    std::vector<uint8_t> bytes;
    // The next byte to write. It can lie before the end of bytes after a seek back, in which case
    // a write overwrites what is there.
    size_t pos = 0;
    // Bytes still accepted over all writes together, not per call; on_write counts it down.
    // SIZE_MAX means no practical limit.
    size_t quota = SIZE_MAX;
    bool seekFails = false;
};

// Takes as much as the quota allows and returns that number, so a short count is how the encoder
// learns of a full output. With a quota of 17, a 60-byte write stores 17 bytes and leaves a quota
// of 0.
size_t on_write(bv_encoder* pEncoder, const void* pData, size_t bytesToWrite) {
    auto* o = static_cast<output*>(pEncoder->pUserData);
    const size_t n = bytesToWrite < o->quota ? bytesToWrite : o->quota;
    o->quota -= n;
    // Grows the stream only when the write runs past its end. A write into the middle keeps the
    // length, which is what updating header sizes in place needs.
    if (o->pos + n > o->bytes.size()) o->bytes.resize(o->pos + n);
    // Guarded because a zero-byte write can meet null pointers, and memcpy must not be given those
    // even for a length of 0.
    if (n > 0) std::memcpy(o->bytes.data() + o->pos, pData, n);
    o->pos += n;
    return n;
}

bv_bool32 on_seek(bv_encoder* pEncoder, int32_t offset, bv_seek_origin origin) {
    auto* o = static_cast<output*>(pEncoder->pUserData);
    if (o->seekFails) return BV_FALSE;
    // Worked out in signed 64 bits, so a negative offset cannot wrap. Any origin other than
    // current counts from the start. Targets from 0 up to and including the end are allowed;
    // anything outside fails and leaves the position alone.
    const int64_t target =
        (origin == bv_seek_origin_current ? static_cast<int64_t>(o->pos) : 0) + int64_t{offset};
    if (target < 0 || target > static_cast<int64_t>(o->bytes.size())) return BV_FALSE;
    o->pos = static_cast<size_t>(target);
    return BV_TRUE;
}

// Reads little-endian, the byte order of RIFF files. at() throws when the output is too short, so
// a truncated header fails the test instead of reading past the end.
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b.at(at)} | uint32_t{b.at(at + 1)} << 8 | uint32_t{b.at(at + 2)} << 16 |
           uint32_t{b.at(at + 3)} << 24;
}
uint16_t u16_at(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

// Gives 11, 48, 85 and so on, modulo 256. Because 37 is odd the values repeat only after 256
// bytes, so a dropped or shifted byte shows up in a comparison.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 37 + 11);
    return v;
}

// Leaves the encoding unknown, which the encoder treats as WAV; the configuration test covers both
// spellings.
bv_encoder_config wav_config(bv_format format, uint32_t channels, uint32_t rate) {
    return bv_encoder_config_init(bv_encoding_format_unknown, format, channels, rate);
}

} // namespace

TEST(Encoder, ConfigurationChecks) {
    bvtest::counting_allocator counter;
    // Changes a copy and returns it, so base stays valid for the rows that follow and for the
    // argument checks at the end.
    const auto with = [](bv_encoder_config c, auto change) {
        change(c);
        return c;
    };
    const bv_encoder_config base = wav_config(bv_format_s16, 2, 44100);
    struct config_case {
        const char* what;
        bv_encoder_config config;
        bv_result expected;
    };
    // The limits come from the header fields: channels and block align have 16 bits, the byte rate
    // has 32. Four-byte s32 samples on 16384 channels give a block align of 65536, one too many.
    // In s32 stereo a frame is 8 bytes, so a rate of 536870912 gives exactly 2^32 bytes per second
    // and is refused, while 536870911 gives 2^32 - 8 and fits.
    const config_case cases[] = {
        {"unknown sample format", wav_config(bv_format_unknown, 2, 44100), BV_INVALID_ARGS},
        {"format 99", wav_config(static_cast<bv_format>(99), 2, 44100), BV_INVALID_ARGS},
        {"0 channels", wav_config(bv_format_s16, 0, 44100), BV_INVALID_ARGS},
        {"70000 channels", wav_config(bv_format_u8, 70000, 8000), BV_INVALID_ARGS},
        {"block align 65536", wav_config(bv_format_s32, 16384, 8000), BV_INVALID_ARGS},
        {"rate 0", wav_config(bv_format_s16, 2, 0), BV_INVALID_ARGS},
        {"byte rate 2^32", wav_config(bv_format_s32, 2, 536870912), BV_INVALID_ARGS},
        {"encoding flac",
         with(base, [](bv_encoder_config& c) { c.encodingFormat = bv_encoding_format_flac; }),
         BV_INVALID_ARGS},
        {"encoding 77",
         with(base,
              [](bv_encoder_config& c) { c.encodingFormat = static_cast<bv_encoding_format>(77); }),
         BV_INVALID_ARGS},
        {"free without allocation",
         with(base,
              [&](bv_encoder_config& c) {
                  // A set of callbacks needs onFree together with onMalloc or onRealloc. A partly
                  // filled set is refused rather than replaced by the default allocator, which is
                  // used only when the set is left empty.
                  c.allocationCallbacks = counter.callbacks();
                  c.allocationCallbacks.onMalloc = nullptr;
                  c.allocationCallbacks.onRealloc = nullptr;
              }),
         BV_INVALID_ARGS},
        {"allocation without free",
         with(base,
              [&](bv_encoder_config& c) {
                  c.allocationCallbacks = counter.callbacks();
                  c.allocationCallbacks.onFree = nullptr;
              }),
         BV_INVALID_ARGS},
        {"only user data",
         with(base, [&](bv_encoder_config& c) { c.allocationCallbacks.pUserData = &counter; }),
         BV_INVALID_ARGS},
        // The limits themselves are accepted.
        {"encoding unknown means wav", base, BV_SUCCESS},
        {"encoding wav",
         with(base, [](bv_encoder_config& c) { c.encodingFormat = bv_encoding_format_wav; }),
         BV_SUCCESS},
        {"65535 channels", wav_config(bv_format_u8, 65535, 8000), BV_SUCCESS},
        {"byte rate 2^32 - 8", wav_config(bv_format_f32, 2, 536870911), BV_SUCCESS},
        {"own allocator",
         with(base, [&](bv_encoder_config& c) { c.allocationCallbacks = counter.callbacks(); }),
         BV_SUCCESS},
    };
    const bvtest::scratch_dir files;
    for (const config_case& c : cases) {
        SCOPED_TRACE(c.what);
        output out;
        bv_encoder encoder;
        ASSERT_EQ(bv_encoder_init(on_write, on_seek, &out, &c.config, &encoder), c.expected);
        if (c.expected == BV_SUCCESS) {
            // The header goes out during init, before any frame: 12 bytes of RIFF and WAVE, 24 for
            // the fmt chunk and 8 for the start of the data chunk.
            EXPECT_EQ(out.bytes.size(), 44u);
        } else {
            // The config is checked before anything is written, so a refused one leaves the output
            // empty and the encoder without a writer.
            EXPECT_TRUE(out.bytes.empty());
            EXPECT_EQ(encoder.pInternalEncoder, nullptr);
        }
        bv_encoder_uninit(&encoder);

        const fs::path path = files.root() / "config.wav";
        // Removes the file of the previous row; otherwise an old file would hide whether this
        // config created one.
        fs::remove(path);
        ASSERT_EQ(bv_encoder_init_file(path.string().c_str(), &c.config, &encoder), c.expected);
        bv_encoder_uninit(&encoder);
        EXPECT_EQ(fs::exists(path), c.expected == BV_SUCCESS) << "a refused config makes no file";
        // The counter is shared by all rows, so its live list has to be empty again after each
        // pair of runs.
        EXPECT_TRUE(counter.live.empty());
    }

    // Arguments outside the config.
    output out;
    bv_encoder encoder;
    // Each call has a single bad argument and keeps the others valid, so its result can be pinned
    // on that argument. None of them may write to out.
    EXPECT_EQ(bv_encoder_init(on_write, on_seek, &out, &base, nullptr), BV_INVALID_ARGS);
    EXPECT_EQ(bv_encoder_init(on_write, on_seek, &out, nullptr, &encoder), BV_INVALID_ARGS);
    EXPECT_EQ(bv_encoder_init(nullptr, on_seek, &out, &base, &encoder), BV_INVALID_ARGS);
    EXPECT_EQ(bv_encoder_init(on_write, nullptr, &out, &base, &encoder), BV_INVALID_ARGS);
    EXPECT_EQ(bv_encoder_init_file(nullptr, &base, &encoder), BV_INVALID_ARGS);
    EXPECT_EQ(bv_encoder_init_file_w(nullptr, &base, &encoder), BV_INVALID_ARGS);
    EXPECT_EQ(bv_encoder_preinit(&base, nullptr), BV_INVALID_ARGS);
    EXPECT_TRUE(out.bytes.empty());
    bv_encoder_uninit(nullptr);
    // The last init on this encoder was refused, and uninitializing it must still be harmless.
    bv_encoder_uninit(&encoder);

    const bv_encoder_config config =
        bv_encoder_config_init(bv_encoding_format_wav, bv_format_s24, 6, 96000);
    EXPECT_EQ(config.encodingFormat, bv_encoding_format_wav);
    EXPECT_EQ(config.format, bv_format_s24);
    EXPECT_EQ(config.channels, 6u);
    EXPECT_EQ(config.sampleRate, 96000u);
    // Null callbacks stand for the default allocator.
    EXPECT_EQ(config.allocationCallbacks.onMalloc, nullptr);
    EXPECT_EQ(config.allocationCallbacks.onFree, nullptr);
}

TEST(Encoder, HeaderForEverySampleFormat) {
    struct format_case {
        bv_format format;
        // The WAV format tag: 1 is integer PCM and 3 is IEEE float.
        uint16_t tag;
        uint16_t bits;
    };
    const format_case formats[] = {{bv_format_u8, 1, 8},
                                   {bv_format_s16, 1, 16},
                                   {bv_format_s24, 1, 24},
                                   {bv_format_s32, 1, 32},
                                   {bv_format_f32, 3, 32}};
    for (const format_case& f : formats) {
        for (uint32_t channels : {1u, 2u, 6u}) {
            SCOPED_TRACE(testing::Message() << bv_get_format_name(f.format) << " x " << channels);
            // Bytes per frame; for s24 on 6 channels, 24 / 8 * 6 = 18.
            const uint32_t blockAlign = f.bits / 8u * channels;
            const std::vector<uint8_t> frames = pattern(3 * blockAlign);
            const bv_encoder_config config = wav_config(f.format, channels, 22050);
            output out;
            bv_encoder encoder;
            ASSERT_EQ(bv_encoder_init(on_write, on_seek, &out, &config, &encoder), BV_SUCCESS);
            EXPECT_EQ(bv_encoder_write_pcm_frames(&encoder, frames.data(), 3), 3u);
            // Has to come before the header checks, because the final sizes are written only at
            // uninit.
            bv_encoder_uninit(&encoder);

            const uint32_t dataSize = 3 * blockAlign;
            // RIFF chunks are padded to an even length. Three frames of mono u8 are 3 data bytes,
            // so one padding byte follows and the file has 48 bytes. The RIFF size counts that
            // byte, 3 + 1 + 36 = 40, but the data size stays 3.
            const uint32_t padding = dataSize & 1u;
            ASSERT_EQ(out.bytes.size(), 44 + dataSize + padding);
            EXPECT_EQ(std::memcmp(out.bytes.data(), "RIFF", 4), 0);
            EXPECT_EQ(u32_at(out.bytes, 4), dataSize + padding + 36);
            EXPECT_EQ(std::memcmp(out.bytes.data() + 8, "WAVEfmt ", 8), 0);
            // The length of a fmt chunk with no extension, the same for float as for integer
            // samples.
            EXPECT_EQ(u32_at(out.bytes, 16), 16u);
            EXPECT_EQ(u16_at(out.bytes, 20), f.tag);
            EXPECT_EQ(u16_at(out.bytes, 22), channels);
            EXPECT_EQ(u32_at(out.bytes, 24), 22050u);
            EXPECT_EQ(u32_at(out.bytes, 28), 22050u * blockAlign);
            EXPECT_EQ(u16_at(out.bytes, 32), blockAlign);
            EXPECT_EQ(u16_at(out.bytes, 34), f.bits);
            EXPECT_EQ(std::memcmp(out.bytes.data() + 36, "data", 4), 0);
            EXPECT_EQ(u32_at(out.bytes, 40), dataSize);
            EXPECT_EQ(std::memcmp(out.bytes.data() + 44, frames.data(), dataSize), 0)
                << "frames are written unchanged";
        }
    }
}

TEST(Encoder, AllocationThroughTheConfiguredCallbacks) {
    struct allocator_case {
        const char* what;
        // A pointer to a member function, so that each row can pick which callbacks its allocator
        // hands out; the loop calls it through the counter of that row.
        bv_allocation_callbacks (bvtest::counting_allocator::*callbacks)();
        // The number of the first allocation that fails: 0 fails from the start, SIZE_MAX never
        // does.
        size_t failFrom;
        bv_result expected;
    };
    const allocator_case cases[] = {
        {"first allocation fails", &bvtest::counting_allocator::callbacks, 0, BV_OUT_OF_MEMORY},
        {"realloc only, failing", &bvtest::counting_allocator::callbacks_realloc_only, 0,
         BV_OUT_OF_MEMORY},
        {"malloc and free", &bvtest::counting_allocator::callbacks_without_realloc, SIZE_MAX,
         BV_SUCCESS},
        {"realloc and free", &bvtest::counting_allocator::callbacks_realloc_only, SIZE_MAX,
         BV_SUCCESS},
    };
    for (const allocator_case& c : cases) {
        SCOPED_TRACE(c.what);
        bvtest::counting_allocator counter;
        counter.failFrom = c.failFrom;
        bv_encoder_config config = wav_config(bv_format_f32, 2, 48000);
        config.allocationCallbacks = (counter.*c.callbacks)();
        output out;
        bv_encoder encoder;
        ASSERT_EQ(bv_encoder_init(on_write, on_seek, &out, &config, &encoder), c.expected);
        // The encoder asks for memory exactly once, and the failed attempt is counted too.
        EXPECT_EQ(counter.allocations(), 1u);
        if (c.expected == BV_SUCCESS) {
            EXPECT_EQ(counter.live.size(), 1u);
        } else {
            EXPECT_TRUE(out.bytes.empty());
            EXPECT_EQ(bv_encoder_write_pcm_frames(&encoder, out.bytes.data(), 1), 0u);
        }
        bv_encoder_uninit(&encoder);
        // The second uninit must find nothing left to do. If it freed again, the count of free
        // calls below would be 2 instead of 1.
        bv_encoder_uninit(&encoder);
        EXPECT_TRUE(counter.live.empty());
        EXPECT_EQ(counter.freeCalls, c.expected == BV_SUCCESS ? 1u : 0u);
    }
}

TEST(Encoder, ShortHeaderIsAnIoError) {
    // All below the 44 bytes of the header: nothing accepted, cut off in the middle, and one byte
    // short.
    for (size_t quota : {size_t{0}, size_t{20}, size_t{43}}) {
        SCOPED_TRACE(quota);
        bvtest::counting_allocator counter;
        bv_encoder_config config = wav_config(bv_format_s16, 1, 8000);
        config.allocationCallbacks = counter.callbacks();
        output out;
        out.quota = quota;
        bv_encoder encoder;
        EXPECT_EQ(bv_encoder_init(on_write, on_seek, &out, &config, &encoder), BV_IO_ERROR);
        EXPECT_EQ(encoder.pInternalEncoder, nullptr);
        EXPECT_TRUE(counter.live.empty()) << "the writer is freed at once";
        const int16_t sample = 1;
        EXPECT_EQ(bv_encoder_write_pcm_frames(&encoder, &sample, 1), 0u);
        bv_encoder_uninit(&encoder);
        // The one free happened inside the failed init, so the uninit just before must not free
        // the writer again.
        EXPECT_EQ(counter.freeCalls, 1u);
    }
}

TEST(Encoder, OutputThatCannotSeekKeepsPlaceholders) {
    output out;
    out.seekFails = true;
    const bv_encoder_config config = wav_config(bv_format_u8, 1, 8000);
    bv_encoder encoder;
    ASSERT_EQ(bv_encoder_init(on_write, on_seek, &out, &config, &encoder), BV_SUCCESS);
    const uint8_t frames[3] = {1, 2, 3};
    EXPECT_EQ(bv_encoder_write_pcm_frames(&encoder, frames, 3), 3u);
    bv_encoder_uninit(&encoder);
    // 44 header bytes, 3 samples and 1 padding byte: the padding is appended without needing a
    // seek.
    ASSERT_EQ(out.bytes.size(), 48u);
    // The sizes keep what init wrote, 28 and 0. An output that can seek would have ended with 40
    // and 3. Uninit returns nothing, so the output is the only place this can be seen.
    EXPECT_EQ(u32_at(out.bytes, 4), 28u);
    EXPECT_EQ(u32_at(out.bytes, 40), 0u);
}

TEST(Encoder, WritesAreCountedInWholeFrames) {
    output out;
    const bv_encoder_config config = wav_config(bv_format_s24, 2, 44100);
    bv_encoder encoder;
    ASSERT_EQ(bv_encoder_init(on_write, on_seek, &out, &config, &encoder), BV_SUCCESS);
    // Ten frames of 6 bytes each, 3 bytes per sample on 2 channels.
    const std::vector<uint8_t> frames = pattern(10 * 6);
    EXPECT_EQ(bv_encoder_write_pcm_frames(&encoder, nullptr, 10), 0u);
    EXPECT_EQ(bv_encoder_write_pcm_frames(nullptr, frames.data(), 10), 0u);
    EXPECT_EQ(bv_encoder_write_pcm_frames(&encoder, frames.data(), 0), 0u);
    EXPECT_EQ(out.bytes.size(), 44u) << "nothing written";
    out.quota = 17; // two frames and five bytes of a third
    // 17 accepted bytes hold two whole frames of 6, and the partial third is not counted in the
    // result.
    EXPECT_EQ(bv_encoder_write_pcm_frames(&encoder, frames.data(), 10), 2u);
    // Lifted so that uninit can still add the padding byte and update the sizes.
    out.quota = SIZE_MAX;
    bv_encoder_uninit(&encoder);
    // 17 data bytes are odd, so one padding byte brings them to 18.
    ASSERT_EQ(out.bytes.size(), 44u + 18u);
    EXPECT_EQ(u32_at(out.bytes, 40), 17u) << "the data size counts the bytes accepted";
    EXPECT_EQ(u32_at(out.bytes, 4), 17u + 1u + 36u);
}

TEST(Encoder, FileOutput) {
    const bvtest::scratch_dir files;
    const fs::path path = files.root() / "s16.wav";
    const bv_encoder_config config = wav_config(bv_format_s16, 2, 44100);
    const std::vector<uint8_t> frames = pattern(1000 * 4);
    bv_encoder encoder;
    ASSERT_EQ(bv_encoder_init_file(path.string().c_str(), &config, &encoder), BV_SUCCESS);
    // The file variant runs on the same callback mechanism, with the stdio functions in place of
    // the application's. The handle sits in the encoder itself, so pUserData stays null.
    EXPECT_NE(encoder.file, nullptr);
    EXPECT_EQ(encoder.pUserData, nullptr);
    EXPECT_EQ(encoder.onWrite, bv_encoder__on_write_stdio);
    EXPECT_EQ(encoder.onSeek, bv_encoder__on_seek_stdio);
    EXPECT_EQ(bv_encoder_write_pcm_frames(&encoder, frames.data(), 1000), 1000u);
    bv_encoder_uninit(&encoder);

    const std::vector<uint8_t> bytes = bvtest::read_file(path);
    // 1000 frames of 4 bytes plus the header. 4000 is even, so there is no padding and the RIFF
    // size is 4000 + 36 = 4036.
    ASSERT_EQ(bytes.size(), 4044u);
    EXPECT_EQ(u32_at(bytes, 4), 4036u);
    EXPECT_EQ(u16_at(bytes, 20), 1u);
    EXPECT_EQ(u16_at(bytes, 22), 2u);
    EXPECT_EQ(u32_at(bytes, 24), 44100u);
    // 44100 frames per second times 4 bytes per frame.
    EXPECT_EQ(u32_at(bytes, 28), 176400u);
    EXPECT_EQ(u16_at(bytes, 32), 4u);
    EXPECT_EQ(u16_at(bytes, 34), 16u);
    EXPECT_EQ(u32_at(bytes, 40), 4000u);
    EXPECT_EQ(std::memcmp(bytes.data() + 44, frames.data(), frames.size()), 0);

    // An existing file is truncated.
    ASSERT_EQ(bv_encoder_init_file(path.string().c_str(), &config, &encoder), BV_SUCCESS);
    bv_encoder_uninit(&encoder);
    // Only a header is left, so nothing of the 4000 data bytes from the first run survived.
    EXPECT_EQ(fs::file_size(path), 44u);
}

TEST(Encoder, FileInMissingDirectory) {
    const bvtest::scratch_dir files;
    bvtest::counting_allocator counter;
    bv_encoder_config config = wav_config(bv_format_f32, 1, 48000);
    config.allocationCallbacks = counter.callbacks();
#ifndef _WIN32
    // Taken before the failing calls and compared after them, so a descriptor left open by either
    // path shows up.
    const size_t descriptors = bvtest::open_descriptors();
#endif
    // The folder "missing" is never created, so opening the file fails whatever the permissions.
    const fs::path path = files.root() / "missing" / "out.wav";
    const std::wstring widePath = files.root().wstring() + L"/missing/out.wav";
    bv_encoder encoder;
    EXPECT_EQ(bv_encoder_init_file(path.string().c_str(), &config, &encoder), BV_DOES_NOT_EXIST);
    EXPECT_EQ(encoder.file, nullptr);
    bv_encoder_uninit(&encoder);
    EXPECT_EQ(bv_encoder_init_file_w(widePath.c_str(), &config, &encoder), BV_DOES_NOT_EXIST);
    EXPECT_EQ(encoder.file, nullptr);
    bv_encoder_uninit(&encoder);
    EXPECT_EQ(counter.allocations(), 0u) << "no writer for a file that never opened";
#ifndef _WIN32
    EXPECT_EQ(bvtest::open_descriptors(), descriptors);
#endif
}

TEST(Encoder, WidePathWithNonAsciiName) {
    const bvtest::scratch_dir files;
    // The scratch directory's name is ASCII; only the file name needs the wide encoding.
    const std::wstring widePath = files.root().wstring() + L"/\u00e9t\u00e9 \u266b \U0001F3B5.wav";
    // The same name built from UTF-8. The read below finds the file only if the wide path was
    // turned into the matching native name, including the last character, which lies beyond the
    // 16-bit range.
    const fs::path native = files.root() / fs::path(u8"\u00e9t\u00e9 \u266b \U0001F3B5.wav");
    const bv_encoder_config config = wav_config(bv_format_u8, 1, 8000);
    const uint8_t frames[5] = {0, 64, 128, 192, 255};
    bv_encoder encoder;
    ASSERT_EQ(bv_encoder_init_file_w(widePath.c_str(), &config, &encoder), BV_SUCCESS);
    EXPECT_EQ(bv_encoder_write_pcm_frames(&encoder, frames, 5), 5u);
    bv_encoder_uninit(&encoder);
    const std::vector<uint8_t> bytes = bvtest::read_file(native);
    // 44 header bytes, 5 samples and 1 padding byte; the RIFF size is therefore 5 + 1 + 36 = 42.
    ASSERT_EQ(bytes.size(), 50u);
    EXPECT_EQ(u32_at(bytes, 4), 42u);
    EXPECT_EQ(u32_at(bytes, 40), 5u);
    EXPECT_EQ(std::memcmp(bytes.data() + 44, frames, 5), 0);
}

#ifndef _WIN32
// sox and ffprobe read every sample format and channel count back as written.
TEST(EncoderOracle, SoxAndFfprobeReadWhatWasWritten) {
    BVTEST_REQUIRE_TOOL("sox");
    BVTEST_REQUIRE_TOOL("soxi");
    BVTEST_REQUIRE_TOOL("ffprobe");
    struct format_case {
        bv_format format;
        const char* soxEncoding; // as soxi names it
        const char* soxRaw;      // sox's raw output options for the same encoding
        const char* ffmpegCodec;
        uint32_t bits;
    };
    // The raw options make sox emit the samples in the encoding they were written in, so its
    // output can be compared byte for byte with the input.
    const format_case formats[] = {
        {bv_format_u8, "Unsigned Integer PCM", "-e unsigned-integer -b 8", "pcm_u8", 8},
        {bv_format_s16, "Signed Integer PCM", "-e signed-integer -b 16", "pcm_s16le", 16},
        {bv_format_s24, "Signed Integer PCM", "-e signed-integer -b 24", "pcm_s24le", 24},
        {bv_format_s32, "Signed Integer PCM", "-e signed-integer -b 32", "pcm_s32le", 32},
        {bv_format_f32, "Floating Point PCM", "-e floating-point -b 32", "pcm_f32le", 32},
    };
    struct layout_case {
        uint32_t channels;
        uint32_t rate;
    };
    const layout_case layouts[] = {{1, 8000}, {2, 44100}, {6, 96000}};
    const uint64_t frameCount = 1001; // odd, so mono u8 needs the padding byte

    bvtest::scratch_dir dir;
    ASSERT_FALSE(dir.path().empty());
    // A fixed seed, so the generator gives the same sequence on each run.
    std::mt19937 random(1234);
    for (const format_case& f : formats) {
        for (const layout_case& l : layouts) {
            const std::string name =
                std::string(bv_get_format_name(f.format)) + "_" + std::to_string(l.channels) + "ch";
            SCOPED_TRACE(name);
            const size_t sampleCount = static_cast<size_t>(frameCount) * l.channels;
            std::vector<uint8_t> frames(sampleCount * f.bits / 8);
            if (f.format == bv_format_f32) {
                // Multiples of 2^-23 survive sox's 32-bit integer pipeline exactly.
                std::uniform_int_distribution<int32_t> k(-(1 << 23), (1 << 23) - 1);
                for (size_t i = 0; i < sampleCount; ++i) {
                    // The integer fits the 24-bit significand of a float and the divisor is 2^23,
                    // so the division is exact. Values run from -1 up to just below 1.
                    const float v = static_cast<float>(k(random)) / 8388608.0f;
                    std::memcpy(frames.data() + i * 4, &v, 4);
                }
            } else {
                // Any byte pattern is a valid integer sample, so raw random bytes will do. For
                // floats they could form NaNs or values out of range.
                for (uint8_t& b : frames)
                    b = static_cast<uint8_t>(random());
            }

            const std::string wav = dir.path(name + ".wav");
            const bv_encoder_config config = wav_config(f.format, l.channels, l.rate);
            bv_encoder encoder;
            ASSERT_EQ(bv_encoder_init_file(wav.c_str(), &config, &encoder), BV_SUCCESS);
            // In two pieces, so the sizes cover more than one write.
            EXPECT_EQ(bv_encoder_write_pcm_frames(&encoder, frames.data(), 400), 400u);
            // The second piece starts at the byte offset of frame 400; for s24 on 6 channels that
            // is 400 * 6 * 24 / 8 = 7200. The remaining 601 frames follow.
            EXPECT_EQ(bv_encoder_write_pcm_frames(&encoder,
                                                  frames.data() + 400 * l.channels * f.bits / 8,
                                                  frameCount - 400),
                      frameCount - 400);
            // The tools may run only after this, once the final sizes are in the file.
            bv_encoder_uninit(&encoder);

            // One question per run. -V1: sox warns that a float fmt chunk has no extension size
            // field, which the 16-byte fmt chunk deliberately omits.
            std::string info;
            // One string is passed to all six runs and the expected text holds all six answers, so
            // the output has to accumulate in it.
            for (const char* option : {"-t", "-c", "-r", "-s", "-b", "-e"}) {
                ASSERT_EQ(bvtest::run_command(std::string("soxi -V1 ") + option + " " +
                                                  bvtest::shell_quote(wav),
                                              &info),
                          0)
                    << info;
            }
            // One line per answer, in the order of the options above: type, channels, rate,
            // frames, bits, encoding.
            const std::string expectedInfo = "wav\n" + std::to_string(l.channels) + "\n" +
                                             std::to_string(l.rate) + "\n" +
                                             std::to_string(frameCount) + "\n" +
                                             std::to_string(f.bits) + "\n" + f.soxEncoding + "\n";
            EXPECT_EQ(info, expectedInfo);

            std::string probe;
            ASSERT_EQ(bvtest::run_command(
                          "ffprobe -v error -show_entries "
                          "stream=codec_name,channels,sample_rate,duration_ts -of default=nw=1 " +
                              bvtest::shell_quote(wav),
                          &probe),
                      0)
                << probe;
            // ffprobe prints fields in its own order, not the order requested, which is why
            // sample_rate comes before channels here. The duration is counted in frames.
            const std::string expectedProbe = std::string("codec_name=") + f.ffmpegCodec +
                                              "\nsample_rate=" + std::to_string(l.rate) +
                                              "\nchannels=" + std::to_string(l.channels) +
                                              "\nduration_ts=" + std::to_string(frameCount) + "\n";
            EXPECT_EQ(probe, expectedProbe);

            const std::string raw = dir.path(name + ".raw");
            std::string log;
            // -D turns off dithering, which could change the lowest bits, and -L asks for
            // little-endian output to match the WAV data.
            ASSERT_EQ(bvtest::run_command("sox -V1 -D " + bvtest::shell_quote(wav) + " -t raw -L " +
                                              f.soxRaw + " " + bvtest::shell_quote(raw),
                                          &log),
                      0)
                << log;
            // Compared as a plain condition, so a mismatch is reported without printing the
            // contents of both buffers.
            EXPECT_TRUE(bvtest::read_file(raw) == frames) << "sox decodes the frames exactly";
        }
    }
}
#endif
