// The decoder over files: the operating system's files, a custom VFS, file-name extensions and
// wide paths.
#include "brivane.h"
#include "decoding/wav_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using wavfixture::signal_s16;
using wavfixture::wav_ima_adpcm;
using wavfixture::wav_s16;

namespace {

// Wraps the built-in VFS: counts opens, closes and the bytes read, and delivers at most 7 bytes
// per read, as a network or archive VFS may. It reports no file sizes unless asked to.
struct trickle_vfs {
    // The library is handed only the address of this object, so the callback table has to stay the
    // first member. The callbacks get the same address back and cast it to trickle_vfs to reach
    // the counters.
    bv_vfs_ops ops;
    int opens = 0;
    int closes = 0;
    uint64_t bytesRead = 0;
};

// The null VFS selects the built-in implementation for the real work. Only successful opens are
// counted, so a failed one, which has nothing to close, does not upset the comparison of opens
// with closes.
bv_result trickle_open(bv_vfs* pVFS, const char* path, uint32_t mode, bv_vfs_file* pFile) {
    const bv_result result = bv_vfs_or_default_open(nullptr, path, mode, pFile);
    if (result == BV_SUCCESS) static_cast<trickle_vfs*>(pVFS)->opens++;
    return result;
}
// The wide variant adds to the same counter, so a test can compare opens with closes whichever
// kind of path it used.
bv_result trickle_open_w(bv_vfs* pVFS, const wchar_t* path, uint32_t mode, bv_vfs_file* pFile) {
    const bv_result result = bv_vfs_or_default_open_w(nullptr, path, mode, pFile);
    if (result == BV_SUCCESS) static_cast<trickle_vfs*>(pVFS)->opens++;
    return result;
}
// Counts each call whatever the built-in close returns, so closing a file twice would show up as
// more closes than opens.
bv_result trickle_close(bv_vfs* pVFS, bv_vfs_file file) {
    static_cast<trickle_vfs*>(pVFS)->closes++;
    return bv_vfs_or_default_close(nullptr, file);
}
// The caller sees a successful read that is shorter than asked and has to continue: 44 bytes take
// at least seven calls, since six give no more than 42. pRead is dereferenced for the count and
// must not be null.
bv_result trickle_read(bv_vfs* pVFS, bv_vfs_file file, void* dst, size_t size, size_t* pRead) {
    const bv_result result = bv_vfs_or_default_read(nullptr, file, dst, size < 7 ? size : 7, pRead);
    static_cast<trickle_vfs*>(pVFS)->bytesRead += *pRead;
    return result;
}
// Seeks are forwarded without touching bytesRead. A test can therefore tell a skip done by seeking
// from one done by reading and discarding.
bv_result trickle_seek(bv_vfs*, bv_vfs_file file, int64_t offset, bv_seek_origin origin) {
    return bv_vfs_or_default_seek(nullptr, file, offset, origin);
}
bv_result trickle_tell(bv_vfs*, bv_vfs_file file, int64_t* pCursor) {
    return bv_vfs_or_default_tell(nullptr, file, pCursor);
}

// Left out of make_trickle on purpose of the default: a test that wants sizes reported assigns
// this to onInfo itself.
bv_result trickle_info(bv_vfs*, bv_vfs_file file, bv_file_info* pInfo) {
    return bv_vfs_or_default_info(nullptr, file, pInfo);
}

// The braces zero the whole table, so onInfo, which is not set below, stays null. Assigning a
// fresh result to an existing object also sets its counters back to zero.
trickle_vfs make_trickle() {
    trickle_vfs vfs{};
    vfs.ops.onOpen = trickle_open;
    vfs.ops.onOpenW = trickle_open_w;
    vfs.ops.onClose = trickle_close;
    vfs.ops.onRead = trickle_read;
    vfs.ops.onSeek = trickle_seek;
    vfs.ops.onTell = trickle_tell;
    return vfs;
}

// Callback input that behaves like a file: a seek past the end succeeds, reads there find nothing;
// the decoder cannot tell its size.
struct file_like_input {
    std::vector<uint8_t> bytes;
    // May lie beyond bytes.size() after a seek, so readers have to compare before they subtract.
    uint64_t position = 0;
};

size_t file_like_read(bv_decoder* pDecoder, void* pBufferOut, size_t bytesToRead) {
    auto* in = static_cast<file_like_input*>(pDecoder->pUserData);
    // Besides reporting the end, this keeps the unsigned subtraction below from wrapping when an
    // earlier seek went past the last byte.
    if (in->position >= in->bytes.size()) return 0;
    const size_t n = std::min<uint64_t>(bytesToRead, in->bytes.size() - in->position);
    std::memcpy(pBufferOut, in->bytes.data() + in->position, n);
    in->position += n;
    return n;
}

// The target is computed as a signed value so that a negative one can be refused before position
// changes. With 100 bytes, an offset of -101 from the end fails, while +5 from the end gives
// position 105, where the next read returns 0.
bv_bool32 file_like_seek(bv_decoder* pDecoder, int64_t offset, bv_seek_origin origin) {
    auto* in = static_cast<file_like_input*>(pDecoder->pUserData);
    const int64_t base = origin == bv_seek_origin_current ? static_cast<int64_t>(in->position)
                         : origin == bv_seek_origin_end   ? static_cast<int64_t>(in->bytes.size())
                                                          : 0;
    if (base + offset < 0) return BV_FALSE;
    in->position = static_cast<uint64_t>(base + offset);
    return BV_TRUE;
}

// Asks for one frame more than expected, and the buffer has room for it. For 1000 stereo frames it
// holds 2002 samples and 1001 frames are requested; a decoder that stops correctly returns 1000,
// leaving 2000 samples. A surplus or missing frame changes the vector's size and fails the
// caller's comparison.
std::vector<int16_t> decode_s16(bv_decoder* pDecoder, uint64_t frames, uint32_t channels) {
    std::vector<int16_t> out(frames * channels + channels);
    out.resize(bv_decoder_read_pcm_frames(pDecoder, out.data(), frames + 1) * channels);
    return out;
}

TEST(DecoderFiles, OperatingSystemFilesAndExtensions) {
    bvtest::scratch_dir dir;
    const auto samples = signal_s16(1000, 2);
    const auto bytes = wav_s16(samples, 2, 11025);
    // The zeros keep the stream's own channel count and rate, so the decoded samples can be
    // compared directly with the ones written.
    const bv_decoder_config config = bv_decoder_config_init(bv_format_s16, 0, 0);

    // A WAV stream opens whatever its name says: the matching backend first, then probing.
    for (const char* name : {"plain.wav", "LOUD.WAV", "misnamed.FLAC", "song.mp3", "dot.",
                             "noextension", "dir.flac.d/inner"}) {
        std::string path = dir.path(name);
        // Only the last name has a directory part, which must exist before the write. Its dots
        // belong to the directory, while the file itself has no extension.
        if (std::string(name).find('/') != std::string::npos) {
            std::filesystem::create_directories(dir.path("dir.flac.d"));
        }
        dir.write(name, bytes);
        bv_decoder decoder;
        ASSERT_EQ(bv_decoder_init_file(path.c_str(), &config, &decoder), BV_SUCCESS) << name;
        EXPECT_EQ(decode_s16(&decoder, 1000, 2), samples) << name;
        EXPECT_EQ(bv_decoder_uninit(&decoder), BV_SUCCESS);
    }

    bv_decoder decoder;
    // A missing file has its own result code, distinct from the one for a file that exists but
    // cannot be decoded.
    EXPECT_EQ(bv_decoder_init_file(dir.path("missing.wav").c_str(), &config, &decoder),
              BV_DOES_NOT_EXIST);

    std::vector<uint8_t> frames = {0};
    uint64_t count = 0;
    void* pFrames = nullptr;
    const std::string plain = dir.path("plain.wav");
    // The whole-file call takes a pointer to a configuration that is not const, so it gets a copy.
    bv_decoder_config out = config;
    ASSERT_EQ(bv_decode_file(plain.c_str(), &out, &count, &pFrames), BV_SUCCESS);
    EXPECT_EQ(count, 1000u);
    // The size is in bytes: 2000 samples of two bytes make 4000. The count was checked just
    // before, so the comparison stays within the returned block.
    EXPECT_EQ(std::memcmp(pFrames, samples.data(), samples.size() * 2), 0);
    // The decoded block belongs to the caller and is released with the library's own bv_free.
    bv_free(pFrames, nullptr);
}

TEST(DecoderFiles, CustomVfsWithShortReads) {
    bvtest::scratch_dir dir;
    const auto samples = signal_s16(777, 1);
    const std::string path = dir.write("trickle.wav", wav_s16(samples, 1, 8000));
    const bv_decoder_config config = bv_decoder_config_init(bv_format_s16, 0, 0);

    trickle_vfs vfs = make_trickle();
    bv_decoder decoder;
    ASSERT_EQ(bv_decoder_init_vfs(&vfs, path.c_str(), &config, &decoder), BV_SUCCESS);
    EXPECT_EQ(decode_s16(&decoder, 777, 1), samples);
    // The previous read ran to the end of the stream, so this seek goes backwards and has to
    // reposition the file through the VFS.
    ASSERT_EQ(bv_decoder_seek_to_pcm_frame(&decoder, 700), BV_SUCCESS);
    int16_t one = 0;
    ASSERT_EQ(bv_decoder_read_pcm_frames(&decoder, &one, 1), 1u);
    EXPECT_EQ(one, samples[700]);
    bv_decoder_uninit(&decoder);
    // Decoding, reaching the end and seeking back all use the one file handle, which uninit
    // closes.
    EXPECT_EQ(vfs.opens, 1);
    EXPECT_EQ(vfs.closes, 1);

    // A forced format that its backend refuses leaves no file open.
    vfs = make_trickle();
    EXPECT_EQ(bv_decoder_init_vfs_flac(&vfs, path.c_str(), &config, &decoder), BV_NO_BACKEND);
    EXPECT_EQ(vfs.opens, 1);
    EXPECT_EQ(vfs.closes, 1);

    // So does a stream no backend takes.
    const std::string junk = dir.write("junk.wav", std::vector<uint8_t>(100, 0x11));
    vfs = make_trickle();
    // Opens are compared with closes instead of with a fixed number, so the check holds however
    // many times the file is opened while backends are tried.
    EXPECT_EQ(bv_decoder_init_vfs(&vfs, junk.c_str(), &config, &decoder), BV_INVALID_FILE);
    EXPECT_EQ(vfs.opens, vfs.closes);

    // A VFS without an open slot cannot open anything.
    trickle_vfs noOpen = make_trickle();
    // Only the narrow slot is cleared; the wide one is still set, and a narrow path must not fall
    // back to it.
    noOpen.ops.onOpen = nullptr;
    EXPECT_EQ(bv_decoder_init_vfs(&noOpen, path.c_str(), &config, &decoder), BV_NOT_IMPLEMENTED);

    // Whole-file decoding through the VFS.
    vfs = make_trickle();
    bv_decoder_config out = config;
    uint64_t count = 0;
    void* pFrames = nullptr;
    ASSERT_EQ(bv_decode_from_vfs(&vfs, path.c_str(), &out, &count, &pFrames), BV_SUCCESS);
    EXPECT_EQ(count, 777u);
    bv_free(pFrames, nullptr);
    EXPECT_EQ(vfs.opens, vfs.closes);
}

// A stream cut off inside its data chunk: the declared length stays, the stored length counts the
// whole frames present wherever the input's size is known, and reads deliver exactly those.
TEST(DecoderFiles, StreamInfoCountsTheFramesACutOffInputHolds) {
    bvtest::scratch_dir dir;
    const auto samples = signal_s16(1234, 2);
    const auto whole = wav_s16(samples, 2, 22050);
    constexpr size_t kDataStart = 56; // RIFF, JUNK, fmt and data headers of the fixture
    // Keeps 739 whole stereo frames of four bytes and three bytes of the next, 56 + 2956 + 3 =
    // 3015 bytes in all. The stray bytes show that a partial frame is neither counted nor
    // delivered.
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + kDataStart + 739 * 4 + 3);
    const std::string cutPath = dir.write("cut.wav", cut);
    const std::string wholePath = dir.write("whole.wav", whole);
    const bv_decoder_config config = bv_decoder_config_init(bv_format_s16, 0, 0);

    // Also checks, for each input it is used on, that the declared length is still the 1234 frames
    // of the header, and returns the stored length for the caller to judge.
    const auto stored_length = [](bv_decoder* pDecoder) {
        bv_decoder_stream_info info;
        EXPECT_EQ(bv_decoder_get_stream_info(pDecoder, &info), BV_SUCCESS);
        EXPECT_EQ(info.lengthInPCMFrames, 1234u);
        return info.storedLengthInPCMFrames;
    };
    bv_decoder decoder;
    ASSERT_EQ(bv_decoder_init_file(cutPath.c_str(), &config, &decoder), BV_SUCCESS);
    EXPECT_EQ(stored_length(&decoder), 739u);
    // Asks for the full declared length, so the end of the data and not the request is what limits
    // the result.
    const auto got = decode_s16(&decoder, 1234, 2);
    EXPECT_EQ(got, std::vector<int16_t>(samples.begin(), samples.begin() + 739 * 2));
    bv_decoder_uninit(&decoder);

    ASSERT_EQ(bv_decoder_init_memory(cut.data(), cut.size(), &config, &decoder), BV_SUCCESS);
    EXPECT_EQ(stored_length(&decoder), 739u);
    bv_decoder_uninit(&decoder);

    // Cut before the data: nothing stored.
    ASSERT_EQ(bv_decoder_init_memory(cut.data(), kDataStart, &config, &decoder), BV_SUCCESS);
    EXPECT_EQ(stored_length(&decoder), 0u);
    bv_decoder_uninit(&decoder);

    // A whole file, whose LIST chunk after the data does not count as frames.
    ASSERT_EQ(bv_decoder_init_file(wholePath.c_str(), &config, &decoder), BV_SUCCESS);
    EXPECT_EQ(stored_length(&decoder), 1234u);
    bv_decoder_uninit(&decoder);

    // A VFS that reports no sizes cannot tell.
    trickle_vfs vfs = make_trickle();
    ASSERT_EQ(bv_decoder_init_vfs(&vfs, cutPath.c_str(), &config, &decoder), BV_SUCCESS);
    // Without a size the stored length equals the declared one, although the same file opened by
    // path gave 739.
    EXPECT_EQ(stored_length(&decoder), 1234u);
    bv_decoder_uninit(&decoder);
}

// A file cut off inside its data chunk, by path, from memory, through a VFS that reports no sizes
// and through file-like callbacks: skipping (a null output) yields exactly the frames reads
// deliver, and a seek to a frame beyond them fails and leaves the cursor where it was.
TEST(DecoderFiles, SkipsAndSeeksStopWhereACutOffInputEnds) {
    bvtest::scratch_dir dir;
    const struct {
        const char* name;
        std::vector<uint8_t> whole;
        // In bytes. The PCM file ends at 56 + 1478 + 1 = 1535, in the middle of a sample. The
        // ADPCM file ends at 60 + 768 + 100 = 928: the last 100 bytes are a block header of 4 and
        // 24 groups of 4, giving 1 + 192 frames after the 1515 of the whole blocks, 1708 in total.
        size_t cutAt;
        uint64_t declared;
        uint64_t stored; // whole frames before the cut
    } encodings[] = {
        // 57330 mono frames declared, 739 and a byte stored.
        {"PCM", wav_s16(signal_s16(57330, 1), 1, 8000), 56 + 739 * 2 + 1, 57330, 739},
        // 40 blocks of 505 frames; three blocks stored, then a header and 24 groups of 8 frames.
        {"IMA ADPCM", wav_ima_adpcm(1, 256, 40, 8000), 60 + 3 * 256 + 100, 40 * 505,
         3 * 505 + 1 + 24 * 8},
    };
    // The numeric value appears in the failure text, so "input 2" there means vfs_without_sizes.
    enum class input { path, memory, vfs_without_sizes, vfs_with_sizes, file_like_callbacks };
    // Covers the stored rate in two sample formats and one rate conversion. Exact frame numbers
    // are checked only at the stored rate; with conversion, reads and skips are compared with each
    // other.
    const struct {
        bv_format format;
        uint32_t rate; // 0: the stream's own
    } outputs[] = {{bv_format_s16, 0}, {bv_format_f32, 0}, {bv_format_s16, 11025}};

    for (const auto& e : encodings) {
        const std::vector<uint8_t> cut(e.whole.begin(),
                                       e.whole.begin() + static_cast<ptrdiff_t>(e.cutAt));
        const std::string path = dir.write("cut.wav", cut);
        for (const input in : {input::path, input::memory, input::vfs_without_sizes,
                               input::vfs_with_sizes, input::file_like_callbacks}) {
            for (const auto& out : outputs) {
                const std::string what = std::string(e.name) + ", input " +
                                         std::to_string(static_cast<int>(in)) + ", output rate " +
                                         std::to_string(out.rate);
                const bv_decoder_config config = bv_decoder_config_init(out.format, 1, out.rate);
                // Made anew for each combination, so the counters cover just the two decoders
                // opened below.
                trickle_vfs vfs = make_trickle();
                if (in == input::vfs_with_sizes) vfs.ops.onInfo = trickle_info;
                file_like_input callbacks{cut};
                // Opens the chosen input from its beginning. The callback input is shared by both
                // decoders of a combination, and the first leaves its position at the end, hence
                // the reset.
                const auto open = [&](bv_decoder* pDecoder) {
                    callbacks.position = 0;
                    switch (in) {
                        case input::path:
                            return bv_decoder_init_file(path.c_str(), &config, pDecoder);
                        case input::memory:
                            return bv_decoder_init_memory(cut.data(), cut.size(), &config,
                                                          pDecoder);
                        case input::vfs_without_sizes:
                        case input::vfs_with_sizes:
                            return bv_decoder_init_vfs(&vfs, path.c_str(), &config, pDecoder);
                        case input::file_like_callbacks:
                            return bv_decoder_init(file_like_read, file_like_seek, &callbacks,
                                                   &config, pDecoder);
                    }
                    return BV_ERROR;
                };
                // Each output has one channel, so the size of a sample is also the size of a
                // frame.
                const uint32_t bytesPerFrame = bv_get_bytes_per_sample(out.format);

                // What reads deliver, with an output.
                bv_decoder decoder;
                ASSERT_EQ(open(&decoder), BV_SUCCESS) << what;
                std::vector<uint8_t> all;
                std::vector<uint8_t> block(1000 * bytesPerFrame);
                // Runs until a read delivers nothing, not until the first short one, so frames
                // that come after a short read would still be collected.
                for (uint64_t got;
                     (got = bv_decoder_read_pcm_frames(&decoder, block.data(), 1000)) != 0;) {
                    all.insert(all.end(), block.begin(),
                               block.begin() + static_cast<ptrdiff_t>(got * bytesPerFrame));
                }
                bv_decoder_uninit(&decoder);
                const uint64_t frames = all.size() / bytesPerFrame;
                if (out.rate == 0) {
                    EXPECT_EQ(frames, e.stored) << what;
                }

                ASSERT_EQ(open(&decoder), BV_SUCCESS) << what;
                const uint64_t length = bv_decoder_get_length_in_pcm_frames(&decoder);
                // Makes sure the case is a real one: the length the decoder reports must reach
                // well past the data, or a skip that trusted it would go unnoticed.
                EXPECT_GT(length, frames + 100) << what;
                if (out.rate == 0) {
                    EXPECT_EQ(length, e.declared) << what;
                }
                const uint64_t readBefore = vfs.bytesRead;
                // The request exceeds each declared length, even after conversion: 57330 frames at
                // 8000 Hz become about 79008 at 11025 Hz. Only the end of the input can stop the
                // skip.
                EXPECT_EQ(bv_decoder_read_pcm_frames(&decoder, nullptr, 100000), frames) << what;
                // The stored count of 739 picks out the PCM encoding. Rate conversion is left out
                // because it needs the input samples themselves.
                if (in == input::vfs_with_sizes && e.stored == 739 && out.rate == 0) {
                    // Uncompressed data whose input has a known size is skipped by seeking.
                    EXPECT_EQ(vfs.bytesRead, readBefore) << what;
                }
                uint64_t cursor = 0;
                bv_decoder_get_cursor_in_pcm_frames(&decoder, &cursor);
                EXPECT_EQ(cursor, frames) << what;
                EXPECT_EQ(bv_decoder_read_pcm_frames(&decoder, nullptr, 1), 0u) << what;

                if (out.rate == 0) {
                    // Seeks and skips within the data, then a seek beyond it, which moves nothing.
                    std::vector<uint8_t> one(bytesPerFrame);
                    // Reads one frame and compares it with the same frame of the straight decode.
                    // Each call moves the cursor on by one, which the expected positions below
                    // include.
                    const auto next_is = [&](uint64_t frame) {
                        ASSERT_EQ(bv_decoder_read_pcm_frames(&decoder, one.data(), 1), 1u)
                            << what << " frame " << frame;
                        EXPECT_EQ(0, std::memcmp(one.data(), all.data() + frame * bytesPerFrame,
                                                 bytesPerFrame))
                            << what << " frame " << frame;
                    };
                    ASSERT_EQ(bv_decoder_seek_to_pcm_frame(&decoder, 0), BV_SUCCESS) << what;
                    EXPECT_EQ(bv_decoder_read_pcm_frames(&decoder, nullptr, 600), 600u) << what;
                    next_is(600);
                    // For PCM these are frames 740, 28665 and 57339. The first two lie inside the
                    // declared length but beyond the stored data; the third lies beyond both.
                    for (const uint64_t beyond : {frames + 1, e.declared / 2, e.declared + 9}) {
                        EXPECT_NE(bv_decoder_seek_to_pcm_frame(&decoder, beyond), BV_SUCCESS)
                            << what << " to " << beyond;
                        bv_decoder_get_cursor_in_pcm_frames(&decoder, &cursor);
                        // 600 frames skipped and one read.
                        EXPECT_EQ(cursor, 601u) << what;
                    }
                    // The cursor alone could be right while the input had moved. Reading the next
                    // frame shows that the decoder still continues from the same data.
                    next_is(601);
                    ASSERT_EQ(bv_decoder_seek_to_pcm_frame(&decoder, frames - 1), BV_SUCCESS);
                    next_is(frames - 1);
                    // The end itself is a valid target: one past the last stored frame can be
                    // reached, and a read from there delivers nothing.
                    ASSERT_EQ(bv_decoder_seek_to_pcm_frame(&decoder, frames), BV_SUCCESS) << what;
                    EXPECT_EQ(bv_decoder_read_pcm_frames(&decoder, one.data(), 1), 0u) << what;
                    bv_decoder_get_cursor_in_pcm_frames(&decoder, &cursor);
                    EXPECT_EQ(cursor, frames) << what;
                }
                bv_decoder_uninit(&decoder);
                EXPECT_EQ(vfs.opens, vfs.closes) << what;
            }
        }
    }
}

TEST(DecoderFiles, WidePaths) {
    bvtest::scratch_dir dir;
    const auto samples = signal_s16(64, 2);
    const auto bytes = wav_s16(samples, 2, 8000);
    // The name has characters outside ASCII and an upper-case extension. The escapes keep it
    // independent of the source file's encoding, and it must match the wide spelling below.
    const std::filesystem::path file = dir.root() / std::u8string(u8"t\u00f6n \u4e2d.WAV");
    bvtest::write_file(file, bytes);
    // The scratch directory's own name is ASCII.
    std::wstring wide;
    for (char c : dir.root().string())
        wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    wide += (std::filesystem::path::preferred_separator == L'\\') ? L"\\" : L"/";
    wide += L"t\u00f6n \u4e2d.WAV";

    const bv_decoder_config config = bv_decoder_config_init(bv_format_s16, 0, 0);
    bv_decoder decoder;
    ASSERT_EQ(bv_decoder_init_file_w(wide.c_str(), &config, &decoder), BV_SUCCESS);
    EXPECT_EQ(decode_s16(&decoder, 64, 2), samples);
    bv_decoder_uninit(&decoder);

    trickle_vfs vfs = make_trickle();
    // Goes through onOpenW, the slot for wide paths, with the WAV backend forced.
    ASSERT_EQ(bv_decoder_init_vfs_wav_w(&vfs, wide.c_str(), &config, &decoder), BV_SUCCESS);
    bv_decoder_uninit(&decoder);
    // The forced MP3 backend refuses the WAV data. This call uses the operating system's files, so
    // the counters of vfs do not change.
    EXPECT_EQ(bv_decoder_init_file_mp3_w(wide.c_str(), &config, &decoder), BV_NO_BACKEND);
    EXPECT_EQ(vfs.opens, vfs.closes);
}

} // namespace
