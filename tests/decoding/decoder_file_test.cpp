// The decoder over files: the operating system's files, a custom VFS, file-name extensions and
// wide paths.
#include "brivane.h"
#include "decoding/wav_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using wavfixture::signal_s16;
using wavfixture::wav_s16;

namespace {

// Wraps the built-in VFS: counts opens and closes and delivers at most 7 bytes per read, as a
// network or archive VFS may.
struct trickle_vfs {
    bv_vfs_ops ops;
    int opens = 0;
    int closes = 0;
};

bv_result trickle_open(bv_vfs* pVFS, const char* path, uint32_t mode, bv_vfs_file* pFile) {
    const bv_result result = bv_vfs_or_default_open(nullptr, path, mode, pFile);
    if (result == BV_SUCCESS) static_cast<trickle_vfs*>(pVFS)->opens++;
    return result;
}
bv_result trickle_open_w(bv_vfs* pVFS, const wchar_t* path, uint32_t mode, bv_vfs_file* pFile) {
    const bv_result result = bv_vfs_or_default_open_w(nullptr, path, mode, pFile);
    if (result == BV_SUCCESS) static_cast<trickle_vfs*>(pVFS)->opens++;
    return result;
}
bv_result trickle_close(bv_vfs* pVFS, bv_vfs_file file) {
    static_cast<trickle_vfs*>(pVFS)->closes++;
    return bv_vfs_or_default_close(nullptr, file);
}
bv_result trickle_read(bv_vfs*, bv_vfs_file file, void* dst, size_t size, size_t* pRead) {
    return bv_vfs_or_default_read(nullptr, file, dst, size < 7 ? size : 7, pRead);
}
bv_result trickle_seek(bv_vfs*, bv_vfs_file file, int64_t offset, bv_seek_origin origin) {
    return bv_vfs_or_default_seek(nullptr, file, offset, origin);
}
bv_result trickle_tell(bv_vfs*, bv_vfs_file file, int64_t* pCursor) {
    return bv_vfs_or_default_tell(nullptr, file, pCursor);
}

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

std::vector<int16_t> decode_s16(bv_decoder* pDecoder, uint64_t frames, uint32_t channels) {
    std::vector<int16_t> out(frames * channels + channels);
    out.resize(bv_decoder_read_pcm_frames(pDecoder, out.data(), frames + 1) * channels);
    return out;
}

TEST(DecoderFiles, OperatingSystemFilesAndExtensions) {
    bvtest::scratch_dir dir;
    const auto samples = signal_s16(1000, 2);
    const auto bytes = wav_s16(samples, 2, 11025);
    const bv_decoder_config config = bv_decoder_config_init(bv_format_s16, 0, 0);

    // A WAV stream opens whatever its name says: the matching backend first, then probing.
    for (const char* name : {"plain.wav", "LOUD.WAV", "misnamed.FLAC", "song.mp3", "dot.",
                             "noextension", "dir.flac.d/inner"}) {
        std::string path = dir.path(name);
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
    EXPECT_EQ(bv_decoder_init_file(dir.path("missing.wav").c_str(), &config, &decoder),
              BV_DOES_NOT_EXIST);

    std::vector<uint8_t> frames = {0};
    uint64_t count = 0;
    void* pFrames = nullptr;
    const std::string plain = dir.path("plain.wav");
    bv_decoder_config out = config;
    ASSERT_EQ(bv_decode_file(plain.c_str(), &out, &count, &pFrames), BV_SUCCESS);
    EXPECT_EQ(count, 1000u);
    EXPECT_EQ(std::memcmp(pFrames, samples.data(), samples.size() * 2), 0);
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
    ASSERT_EQ(bv_decoder_seek_to_pcm_frame(&decoder, 700), BV_SUCCESS);
    int16_t one = 0;
    ASSERT_EQ(bv_decoder_read_pcm_frames(&decoder, &one, 1), 1u);
    EXPECT_EQ(one, samples[700]);
    bv_decoder_uninit(&decoder);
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
    EXPECT_EQ(bv_decoder_init_vfs(&vfs, junk.c_str(), &config, &decoder), BV_INVALID_FILE);
    EXPECT_EQ(vfs.opens, vfs.closes);

    // A VFS without an open slot cannot open anything.
    trickle_vfs noOpen = make_trickle();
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
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + kDataStart + 739 * 4 + 3);
    const std::string cutPath = dir.write("cut.wav", cut);
    const std::string wholePath = dir.write("whole.wav", whole);
    const bv_decoder_config config = bv_decoder_config_init(bv_format_s16, 0, 0);

    const auto stored_length = [](bv_decoder* pDecoder) {
        bv_decoder_stream_info info;
        EXPECT_EQ(bv_decoder_get_stream_info(pDecoder, &info), BV_SUCCESS);
        EXPECT_EQ(info.lengthInPCMFrames, 1234u);
        return info.storedLengthInPCMFrames;
    };
    bv_decoder decoder;
    ASSERT_EQ(bv_decoder_init_file(cutPath.c_str(), &config, &decoder), BV_SUCCESS);
    EXPECT_EQ(stored_length(&decoder), 739u);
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
    EXPECT_EQ(stored_length(&decoder), 1234u);
    bv_decoder_uninit(&decoder);
}

TEST(DecoderFiles, WidePaths) {
    bvtest::scratch_dir dir;
    const auto samples = signal_s16(64, 2);
    const auto bytes = wav_s16(samples, 2, 8000);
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
    ASSERT_EQ(bv_decoder_init_vfs_wav_w(&vfs, wide.c_str(), &config, &decoder), BV_SUCCESS);
    bv_decoder_uninit(&decoder);
    EXPECT_EQ(bv_decoder_init_file_mp3_w(wide.c_str(), &config, &decoder), BV_NO_BACKEND);
    EXPECT_EQ(vfs.opens, vfs.closes);
}

} // namespace
