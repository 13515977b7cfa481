// Files written by the reference encoder, native and Ogg, with and without seek tables: the
// module's whole decode equals the reference decoder's, and after every seek the next frames
// equal the reference's frames from the target.
#ifndef _WIN32

#include "codecs/flac/flac_stream_writer.h"
#include "codecs/flac/flac_tool.h"
#include "codecs/flac/flacdec_test_util.h"
#include "support/host_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace flactest;

// The other fields have to agree with what options make the encoder write, since the test takes
// its seek targets and expected container from them.
struct tool_case {
    const char* name;
    unsigned channels;
    unsigned bits;
    uint32_t blockSize; // the encoder's fixed block size
    // Pasted unquoted into the shell command, so one string can carry several arguments.
    const char* options;
    bool ogg;
    int seekPoints; // -1: some, 0: none, n: exactly n
};

// native_placeholders expects 7 because its five spaced points and its two X placeholders are both
// counted.
const tool_case kToolCases[] = {
    {"native_default_seek_table", 2, 16, 4096, "", false, -1},
    {"native_dense_seek_table", 2, 16, 4096, "-S 0.2s", false, -1},
    {"native_no_seek_table", 2, 16, 4096, "-S-", false, 0},
    {"native_placeholders", 2, 16, 4096, "-S- -S 5x -S X -S X", false, 7},
    {"native_8ch_24bit_large_blocks", 8, 24, 16384, "--lax -b 16384 -S-", false, 0},
    {"ogg", 2, 16, 4096, "--ogg", true, 0},
    {"ogg_8ch_24bit_large_blocks", 8, 24, 16384, "--ogg --lax -b 16384", true, 0},
    {"ogg_mono_8bit_small_blocks", 1, 8, 192, "--ogg -b 192", true, 0},
};

class flac_tool_files : public testing::TestWithParam<tool_case> {};

TEST_P(flac_tool_files, decode_and_seek_like_the_reference_decoder) {
    BVTEST_REQUIRE_TOOL("flac");
    const tool_case& c = GetParam();
    constexpr size_t kFrames = 150000;
    bvtest::scratch_dir dir;
    const std::vector<int32_t> signal = test_signal(kFrames, c.channels, c.bits, 31);
    const std::string name = c.ogg ? "t.oga" : "t.flac";
    ASSERT_TRUE(bvtest::flac::encode(dir, name, signal, c.bits, c.channels, c.options, 44100));
    std::vector<int32_t> reference;
    ASSERT_TRUE(bvtest::flac::reference_decode(dir, name, c.bits, &reference));
    ASSERT_EQ(reference, signal); // the encoder is lossless: the oracle agrees with the input
    const std::vector<int32_t> expected = left_justified(reference, c.bits);
    // The decoder reads from this buffer, so it is declared before dec and destroyed after it.
    const std::vector<uint8_t> bytes = bvtest::read_file(dir.path(name));

    flacdec_ptr dec = open_memory(bytes);
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(dec->container, c.ogg ? flacdec_container_ogg : flacdec_container_native);
    if (c.seekPoints < 0) {
        EXPECT_GT(dec->seekpointCount, 0u);
    } else {
        EXPECT_EQ(dec->seekpointCount, static_cast<uint32_t>(c.seekPoints));
    }
    // This leaves the decoder at the end of the stream, so the first seek, to 0, goes backwards.
    ASSERT_EQ(read_s32(dec.get()), expected);

    std::vector<uint64_t> targets = {0, 1, c.blockSize, c.blockSize - 1, c.blockSize + 1};
    // Start of the last block: with 4096, 149999 / 4096 = 36 and 36 * 4096 = 147456, which leaves
    // a short block of 2544 frames.
    const uint64_t lastStart = (kFrames - 1) / c.blockSize * c.blockSize;
    // The jump to 7 * blockSize follows targets at and past the end, so it also checks that the
    // decoder can leave that state.
    targets.insert(targets.end(), {lastStart, lastStart - 1, kFrames - 1, kFrames, kFrames + 5,
                                   7 * c.blockSize, 0});
    std::mt19937 random(2024);
    for (int i = 0; i < 30; ++i)
        targets.push_back(random() % kFrames);
    // The seeks share one decoder, so each starts where the read after the previous one stopped.
    for (uint64_t target : targets) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(flacdec_seek_to_pcm_frame(dec.get(), target));
        // A target past the end must succeed and land on the end: 150005 becomes 150000, where no
        // frames are left to compare.
        const uint64_t landed = std::min<uint64_t>(target, kFrames);
        EXPECT_EQ(dec->currentPCMFrame, landed);
        // Near the end both sides are clipped alike: from 147456 they hold 2544 frames, not 3000.
        EXPECT_EQ(read_s32(dec.get(), 3000), slice(expected, c.channels, landed, 3000));
    }
}

INSTANTIATE_TEST_SUITE_P(encoder, flac_tool_files, testing::ValuesIn(kToolCases),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace

#endif // _WIN32
