// The decoder against sox and ffmpeg: integer PCM files that the tools write from a full-scale
// signal, decoded to their own stored width, give the bytes the tools decode from them.
#ifndef _WIN32

#include "brivane.h"
#include "support/host_tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kFrames = 20011; // many conversion blocks, not a multiple of any

// Noise over a loud sine, clipped, with both extremes every few samples: every positive and
// negative step size of each width turns up.
std::vector<uint8_t> signal_s32_bytes(uint32_t channels) {
    std::vector<uint8_t> bytes(size_t{kFrames} * channels * 4);
    uint32_t x = 4242;
    for (size_t i = 0; i < bytes.size() / 4; ++i) {
        // The unsigned arithmetic wraps modulo 2^32, and the fixed start value gives the same
        // noise on each run.
        x = x * 1664525u + 1013904223u;
        // i / channels is the frame and i % channels the channel, which shifts the phase by one
        // radian so that swapped channels would show.
        const double s =
            std::sin(static_cast<double>(i / channels) * 0.031 + static_cast<double>(i % channels));
        // The noise spans -0.25 to 0.25, so the sum can reach 1.05 in size and has to be clipped.
        double v = 0.8 * s + 0.5 * (static_cast<double>(x) / 4294967296.0 - 0.5);
        v = v > 1 ? 1 : (v < -1 ? -1 : v);
        if (i % 53 == 0) v = 1;
        // Comes after the positive extreme and wins where both apply, as at sample 0. The
        // subtraction below relies on that.
        if (i % 59 == 0) v = -1;
        // Scaling -1 gives -2147483647, one short of the lowest 32-bit value. The extra 1 reaches
        // -2147483648 and is subtracted only where v was just set to -1, so it cannot overflow.
        const auto sample =
            static_cast<uint32_t>(static_cast<int32_t>(v * 2147483647.0) - (i % 59 == 0 ? 1 : 0));
        // Written lowest byte first on any host, to match the little-endian input both tools are
        // told to expect.
        for (int b = 0; b < 4; ++b)
            bytes[i * 4 + b] = static_cast<uint8_t>(sample >> (8 * b));
    }
    return bytes;
}

struct tool_case {
    const char* name;
    // Stored width, from which the size of the tool's output and the bytes per frame are computed.
    // It has to agree with format and with the command in make.
    uint32_t bits;
    uint32_t channels;
    bv_format format;
    const char* make;      // {in} the raw s32 source, {ch}, {out}
    const char* reference; // {out} the file, {ref} the raw stored samples it decodes to
};

// These are literals so that they join with the rest of a command in the table. The -D option
// turns off dither, which would otherwise add noise when sox reduces the width and make the bytes
// differ.
#define SOX_IN  "sox -D -t raw -e signed-integer -b 32 -L -c {ch} -r 48000 {in} "
#define FF_IN   "ffmpeg -v error -y -f s32le -ar 48000 -ac {ch} -i {in} "
#define SOX_REF "sox -D {out} -t raw {ref}"

// A name containing "w64" also selects the file's extension in the test.
const tool_case kCases[] = {
    {"u8 mono, sox", 8, 1, bv_format_u8, SOX_IN "-e unsigned-integer -b 8 {out}", SOX_REF},
    {"u8 6ch, ffmpeg", 8, 6, bv_format_u8, FF_IN "-c:a pcm_u8 {out}", SOX_REF},
    {"s16 stereo, sox", 16, 2, bv_format_s16, SOX_IN "-e signed-integer -b 16 {out}", SOX_REF},
    {"s24 mono, sox", 24, 1, bv_format_s24, SOX_IN "-e signed-integer -b 24 {out}", SOX_REF},
    {"s24 stereo, sox", 24, 2, bv_format_s24, SOX_IN "-e signed-integer -b 24 {out}", SOX_REF},
    {"s24 6ch, ffmpeg", 24, 6, bv_format_s24, FF_IN "-c:a pcm_s24le {out}", SOX_REF},
    {"s24 stereo w64, sox", 24, 2, bv_format_s24, SOX_IN "-t w64 -e signed-integer -b 24 {out}",
     SOX_REF},
    {"s24 stereo rf64, ffmpeg", 24, 2, bv_format_s24, FF_IN "-rf64 always -c:a pcm_s24le {out}",
     "ffmpeg -v error -y -i {out} -f s24le -c:a pcm_s24le {ref}"},
    {"s32 stereo, sox", 32, 2, bv_format_s32, SOX_IN "-e signed-integer -b 32 {out}", SOX_REF},
};

// Paths are quoted because the result is run as a shell command.
std::string expand(const std::string& text, const std::string& in, uint32_t channels,
                   const std::string& out, const std::string& ref) {
    return bvtest::fill_in(text, {{"{in}", bvtest::shell_quote(in)},
                                  {"{out}", bvtest::shell_quote(out)},
                                  {"{ref}", bvtest::shell_quote(ref)},
                                  {"{ch}", std::to_string(channels)}});
}

// Reads in uneven pieces so that blocks of the conversion loop end everywhere.
std::vector<uint8_t> read_all(bv_decoder* pDecoder, uint32_t bytesPerFrame) {
    std::vector<uint8_t> all;
    std::vector<uint8_t> piece(size_t{2003} * bytesPerFrame);
    // The sizes run 1, 8, 57, 400, 798 and so on. The remainder is at most 2002, so adding 1 keeps
    // each request between 1 and the 2003 frames that the buffer holds.
    for (uint64_t frames = 1;; frames = frames * 7 % 2003 + 1) {
        const uint64_t got = bv_decoder_read_pcm_frames(pDecoder, piece.data(), frames);
        all.insert(all.end(), piece.begin(),
                   piece.begin() + static_cast<ptrdiff_t>(got * bytesPerFrame));
        // A short read marks the end. If the stream ends exactly with a request, the next one
        // returns 0 and stops the loop.
        if (got < frames) break;
    }
    return all;
}

void expect_same_bytes(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want,
                       uint32_t bytesPerSample, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        // Stops at the first difference instead of reporting each one. The index counts samples
        // across channels: byte 13 of 24-bit data is in sample 4.
        ASSERT_EQ(got[i], want[i]) << what << ": sample " << i / bytesPerSample;
    }
}

TEST(DecoderOracle, IntegerFilesDecodeToTheirOwnWidthUnchanged) {
    BVTEST_REQUIRE_TOOL("sox");
    BVTEST_REQUIRE_TOOL("ffmpeg");
    bvtest::scratch_dir dir;
    for (const tool_case& tc : kCases) {
        SCOPED_TRACE(tc.name);
        const std::string src = dir.path("src.raw");
        const std::string file = dir.path(
            std::string(tc.name).find("w64") != std::string::npos ? "case.w64" : "case.wav");
        const std::string ref = dir.path("ref.raw");
        ASSERT_TRUE(bvtest::write_file(src, signal_s32_bytes(tc.channels)));
        // The order matters: the source is written first, the tool turns it into the file, and the
        // reference is then decoded from that file.
        ASSERT_TRUE(bvtest::run_tool(expand(tc.make, src, tc.channels, file, ref)));
        ASSERT_TRUE(bvtest::run_tool(expand(tc.reference, src, tc.channels, file, ref)));
        const std::vector<uint8_t> want = bvtest::read_file(ref);
        // Catches a tool that succeeded but wrote too little. For 24-bit stereo, 20011 * 2 * 24 /
        // 8 is 120066 bytes.
        ASSERT_EQ(want.size(), size_t{kFrames} * tc.channels * tc.bits / 8);

        const uint32_t bytesPerFrame = tc.channels * tc.bits / 8;
        const bv_decoder_config config = bv_decoder_config_init(tc.format, 0, 0);
        bv_decoder decoder;
        ASSERT_EQ(bv_decoder_init_file(file.c_str(), &config, &decoder), BV_SUCCESS);
        EXPECT_EQ(bv_decoder_get_length_in_pcm_frames(&decoder), kFrames);
        expect_same_bytes(read_all(&decoder, bytesPerFrame), want, tc.bits / 8, "streamed");

        // After a seek back the same bytes come again.
        ASSERT_EQ(bv_decoder_seek_to_pcm_frame(&decoder, 1001), BV_SUCCESS);
        std::vector<uint8_t> frames(size_t{100} * bytesPerFrame);
        ASSERT_EQ(bv_decoder_read_pcm_frames(&decoder, frames.data(), 100), 100u);
        expect_same_bytes(frames,
                          std::vector<uint8_t>(want.begin() + 1001 * bytesPerFrame,
                                               want.begin() + 1101 * bytesPerFrame),
                          tc.bits / 8, "after a seek");
        bv_decoder_uninit(&decoder);

        // The whole-file form runs through the same decoder.
        bv_decoder_config whole = config;
        uint64_t count = 0;
        void* pFrames = nullptr;
        ASSERT_EQ(bv_decode_file(file.c_str(), &whole, &count, &pFrames), BV_SUCCESS);
        // Checked before the bytes are copied, since the copy below takes its size from count.
        ASSERT_EQ(count, kFrames);
        const auto* bytes = static_cast<const uint8_t*>(pFrames);
        expect_same_bytes(std::vector<uint8_t>(bytes, bytes + count * bytesPerFrame), want,
                          tc.bits / 8, "whole file");
        bv_free(pFrames, nullptr);
    }
}

} // namespace

#endif // _WIN32
