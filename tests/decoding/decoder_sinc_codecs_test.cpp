// The decoder's sinc output conversion over FLAC and MP3 files that flac and lame write: the
// stream's closed-form length comes out and seeks give a straight decode's frames.
#ifndef _WIN32

#include "brivane.h"
#include "decoding/sinc_decode_checks.h"
#include "decoding/wav_fixture.h"
#include "support/host_tools.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct codec_case {
    const char* name;
    const char* tool;
    const char* make; // {in} the WAV source, {out} the file
    uint32_t rate;    // decoder output rate
};

const codec_case kCases[] = {
    {"flac, 44100 -> 48000", "flac", "flac -s -f -o {out} {in}", 48000},
    {"flac, 44100 -> 22050", "flac", "flac -s -f -o {out} {in}", 22050},
    {"mp3, 44100 -> 48000", "lame", "lame --quiet -b 192 {in} {out}", 48000},
};

TEST(DecoderSincCodecs, LengthAndSeeksOverFlacAndMp3) {
    BVTEST_REQUIRE_TOOL("flac");
    BVTEST_REQUIRE_TOOL("lame");
    bvtest::scratch_dir dir;
    const std::string in =
        dir.write("in.wav", wavfixture::wav_s16(wavfixture::signal_s16(30011, 2), 2, 44100));
    for (const codec_case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.path(std::string("out.") + c.tool);
        ASSERT_TRUE(bvtest::run_tool(bvtest::fill_in(
            c.make, {{"{in}", bvtest::shell_quote(in)}, {"{out}", bvtest::shell_quote(out)}})));
        const std::vector<uint8_t> file = bvtest::read_file(out);
        ASSERT_FALSE(file.empty());
        sincdecode::check_seeks<float>(file, bv_format_f32, 2, c.rate, 2);
    }
}

} // namespace

#endif // _WIN32
