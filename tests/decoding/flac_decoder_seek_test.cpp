// FLAC through the decoder: an Ogg FLAC stream opens through every input form as a native one
// does, and bv_decoder_seek_to_pcm_frame lands exactly in both, past the end included.
#include "brivane.h"
#include "codecs/flac/flac_stream_writer.h"
#include "codecs/flac/flacdec_test_util.h"
#include "codecs/flac/ogg_page_writer.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace flactest;

// Length of both streams in PCM frames.
constexpr uint64_t kFrames = 60000;

struct flac_pair {
    std::vector<int32_t> expected; // s32 output
    // native and ogg carry the same FLAC frames, so the one expected array serves both.
    std::vector<uint8_t> native;
    std::vector<uint8_t> ogg;
};

const flac_pair& streams() {
    // Built on the first call and shared by all tests after that, so they get it as const and must
    // not depend on which of them runs first.
    static const flac_pair pair = [] {
        flac_pair p;
        const std::vector<int32_t> signal = test_signal(kFrames, 2, 24, 77);
        stream_info info;
        info.bitsPerSample = 24;
        info.totalPCMFrameCount = kFrames;
        // These bounds have to cover the block lengths used below, whose smallest is 192 and
        // largest 4608.
        info.minBlockSize = 192;
        info.maxBlockSize = 4608;
        // With unequal blocks, a target's block cannot be found by dividing by one block size;
        // seeking has to go by the positions the frames really have.
        const stream s =
            build_stream(info, split_into_frames(signal, 2, {4608, 192, 1000, 4096}, true),
                         {{4, std::vector<uint8_t>(16, 0)}});
        // A 24-bit sample takes the top bits of an s32, which is the output format the tests ask
        // for.
        p.expected = left_justified(signal, 24);
        p.native = s.bytes;
        // Wraps the packets of the stream just built, not a second encoding, so any difference in
        // the output comes from the Ogg layer.
        p.ogg = concat(ogg_pages(5, ogg_flac_packets(s), {255 * 9, true}));
        return p;
    }();
    return pair;
}

std::vector<int32_t> read_all(bv_decoder* pDecoder, uint64_t limit = UINT64_MAX) {
    std::vector<int32_t> out;
    // 1111 frames a read matches none of the block lengths, so reads begin and end at varying
    // places within blocks.
    std::vector<int32_t> block(1111 * 2);
    while (out.size() / 2 < limit) {
        // limit counts frames while out holds two values for each. A limit of 2000 is read as 1111
        // and then 889.
        const uint64_t want = std::min<uint64_t>(1111, limit - out.size() / 2);
        const uint64_t got = bv_decoder_read_pcm_frames(pDecoder, block.data(), want);
        out.insert(out.end(), block.begin(), block.begin() + static_cast<ptrdiff_t>(got * 2));
        // A short read is the end. If the stream ends exactly with a full read, the next one
        // returns 0 and stops here.
        if (got < want) break;
    }
    return out;
}

struct memory_input {
    // Points at the caller's bytes, which must outlive the decoder that reads through this.
    const std::vector<uint8_t>* bytes;
    size_t pos = 0;
};

size_t on_read(bv_decoder* pDecoder, void* pBufferOut, size_t bytes) {
    auto* in = static_cast<memory_input*>(pDecoder->pUserData);
    // At the end n is 0, and that count is the only sign of the end the decoder gets. pos never
    // passes the size, because on_seek refuses such targets.
    const size_t n = std::min(bytes, in->bytes->size() - in->pos);
    std::memcpy(pBufferOut, in->bytes->data() + in->pos, n);
    in->pos += n;
    return n;
}

bv_bool32 on_seek(bv_decoder* pDecoder, int64_t offset, bv_seek_origin origin) {
    auto* in = static_cast<memory_input*>(pDecoder->pUserData);
    // All three origins are served; from the end, offsets are zero or negative.
    const int64_t base = origin == bv_seek_origin_start ? 0
                         : origin == bv_seek_origin_current
                             ? static_cast<int64_t>(in->pos)
                             : static_cast<int64_t>(in->bytes->size());
    const int64_t to = base + offset;
    // Seeking to the size itself is allowed. A refused seek leaves pos where it was.
    if (to < 0 || to > static_cast<int64_t>(in->bytes->size())) return BV_FALSE;
    in->pos = static_cast<size_t>(to);
    return BV_TRUE;
}

using init_form = std::function<bv_result(const std::vector<uint8_t>&, const std::string& path,
                                          memory_input*, bv_decoder*)>;

TEST(FlacDecoder, OggOpensThroughEveryInitFormLikeNative) {
    // The init forms capture this config by reference, so it has to outlive the table.
    const bv_decoder_config config = bv_decoder_config_init(bv_format_s32, 0, 0);
    const struct {
        const char* name;
        init_form init;
    } forms[] = {
        {"memory",
         [&](const auto& b, const auto&, memory_input*, bv_decoder* d) {
             // Every form is given the bytes, the path and the callback state, and takes only what
             // it needs, so one loop can drive them all.
             return bv_decoder_init_memory(b.data(), b.size(), &config, d);
         }},
        {"callbacks",
         [&](const auto&, const auto&, memory_input* in, bv_decoder* d) {
             return bv_decoder_init(on_read, on_seek, in, &config, d);
         }},
        {"file", [&](const auto&, const auto& path, memory_input*,
                     bv_decoder* d) { return bv_decoder_init_file(path.c_str(), &config, d); }},
        {"file_w",
         [&](const auto&, const auto& path, memory_input*, bv_decoder* d) {
             // Widens char by char, which presumes an ASCII path.
             const std::wstring wide(path.begin(), path.end());
             return bv_decoder_init_file_w(wide.c_str(), &config, d);
         }},
        {"file_flac",
         [&](const auto&, const auto& path, memory_input*, bv_decoder* d) {
             // The forms that name FLAC have to accept the Ogg stream too, not only a native one.
             return bv_decoder_init_file_flac(path.c_str(), &config, d);
         }},
        {"memory_flac",
         [&](const auto& b, const auto&, memory_input*, bv_decoder* d) {
             return bv_decoder_init_memory_flac(b.data(), b.size(), &config, d);
         }},
    };
    bvtest::scratch_dir dir;
    for (const bool ogg : {false, true}) {
        const std::vector<uint8_t>& bytes = ogg ? streams().ogg : streams().native;
        const std::string path = dir.write(ogg ? "s.oga" : "s.flac", bytes);
        for (const auto& form : forms) {
            SCOPED_TRACE(std::string(form.name) + (ogg ? " ogg" : " native"));
            // A new input for each form, because the callback form leaves pos at the end of the
            // data.
            memory_input in{&bytes};
            bv_decoder decoder;
            ASSERT_EQ(form.init(bytes, path, &in, &decoder), BV_SUCCESS);
            // The length has to come out exact for Ogg as well, before any frame has been read.
            EXPECT_EQ(bv_decoder_get_length_in_pcm_frames(&decoder), kFrames);
            EXPECT_EQ(read_all(&decoder), streams().expected);
            bv_decoder_uninit(&decoder);
        }
    }
}

TEST(FlacDecoder, BackendOpensOggFromFileAndMemory) {
    bvtest::scratch_dir dir;
    const std::string path = dir.write("s.oga", streams().ogg);
    const bv_decoding_backend_config config = bv_decoding_backend_config_init(bv_format_s32);
    for (const bool file : {false, true}) {
        bv_flac flac;
        ASSERT_EQ(file ? bv_flac_init_file(path.c_str(), &config, nullptr, &flac)
                       : bv_flac_init_memory(streams().ogg.data(), streams().ogg.size(), &config,
                                             nullptr, &flac),
                  BV_SUCCESS);
        std::vector<int32_t> got(streams().expected.size());
        uint64_t read = 0;
        // The whole stream in a single call, which therefore spans all the blocks.
        EXPECT_EQ(bv_flac_read_pcm_frames(&flac, got.data(), kFrames, &read), BV_SUCCESS);
        EXPECT_EQ(read, kFrames);
        EXPECT_EQ(got, streams().expected);
        ASSERT_EQ(bv_flac_seek_to_pcm_frame(&flac, 12345), BV_SUCCESS);
        EXPECT_EQ(bv_flac_read_pcm_frames(&flac, got.data(), 10, &read), BV_SUCCESS);
        // Drops what is left of the full read, so that only the ten stereo frames just read are
        // compared.
        got.resize(20);
        EXPECT_EQ(got, slice(streams().expected, 2, 12345, 10));
        bv_flac_uninit(&flac, nullptr);
    }
}

TEST(FlacDecoder, SeekLandsOnTheTargetFrame) {
    const bv_decoder_config config = bv_decoder_config_init(bv_format_s32, 0, 0);
    // 4607 to 4609 straddle the end of a 4608-frame block, and 4800 is 4608 + 192, where the
    // second block length ends. Then come the last frames, the end and one past it, and 1 makes
    // the decoder come back from there.
    std::vector<uint64_t> targets = {0,           4608,          4607,    4609,        4800,
                                     kFrames - 1, kFrames - 100, kFrames, kFrames + 1, 1};
    // The standard fixes this generator's output for a given seed, so the targets are the same on
    // every platform.
    std::mt19937 random(9);
    for (int i = 0; i < 25; ++i)
        targets.push_back(random() % kFrames);
    for (const bool ogg : {false, true}) {
        SCOPED_TRACE(ogg ? "ogg" : "native");
        const std::vector<uint8_t>& bytes = ogg ? streams().ogg : streams().native;
        bv_decoder decoder;
        ASSERT_EQ(bv_decoder_init_memory(bytes.data(), bytes.size(), &config, &decoder),
                  BV_SUCCESS);
        // One decoder serves all targets, so each seek starts from wherever the previous read
        // stopped, forward or backward.
        for (uint64_t target : targets) {
            SCOPED_TRACE(target);
            ASSERT_EQ(bv_decoder_seek_to_pcm_frame(&decoder, target), BV_SUCCESS);
            uint64_t cursor = 0;
            ASSERT_EQ(bv_decoder_get_cursor_in_pcm_frames(&decoder, &cursor), BV_SUCCESS);
            // Past the end the cursor still reports the target asked for: 60001 stays 60001,
            // although the reads below find no frames there.
            EXPECT_EQ(cursor, target);
            const uint64_t landed = std::min(target, kFrames);
            // 2000 frames are wanted but fewer may be left: from kFrames - 100 only 100 come back,
            // and from kFrames or beyond none.
            EXPECT_EQ(read_all(&decoder, 2000), slice(streams().expected, 2, landed, 2000));
        }
        bv_decoder_uninit(&decoder);
    }
}

} // namespace
