// Decoding accuracy against mpg123 (float output, the reference) and madplay (a second opinion)
// on streams made at test time: Layer II from twolame in every mode, with CRC, in free format and
// at the lower rates; Layer I streams of the tests' own. Per file the difference to each oracle
// has an RMS of at most 0.30 and a maximum of at most 1 step of 16 bits. No frame is trimmed: the
// lengths agree exactly.
#ifndef _WIN32

#include "brivane.h"
#include "codecs/mp3/layer1_writer.h"
#include "support/host_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct difference {
    double rms = 0;
    double max = 0;
};

// Ours (s16) against an oracle's samples scaled to 16-bit steps.
difference compare(const std::vector<int16_t>& ours, const std::vector<double>& oracle) {
    difference d;
    double sum = 0;
    for (size_t i = 0; i < ours.size() && i < oracle.size(); ++i) {
        const double e = static_cast<double>(ours[i]) - oracle[i];
        sum += e * e;
        d.max = std::max(d.max, std::fabs(e));
    }
    d.rms = ours.empty() ? 0 : std::sqrt(sum / static_cast<double>(ours.size()));
    return d;
}

std::vector<int16_t> decode_ours(const std::string& file, uint32_t* pChannels) {
    bv_decoder_config config = bv_decoder_config_init(bv_format_s16, 0, 0);
    uint64_t frames = 0;
    void* pFrames = nullptr;
    if (bv_decode_file(file.c_str(), &config, &frames, &pFrames) != BV_SUCCESS) return {};
    *pChannels = config.channels;
    const auto* p = static_cast<const int16_t*>(pFrames);
    std::vector<int16_t> samples(p, p + frames * config.channels);
    bv_free(pFrames, nullptr);
    return samples;
}

std::vector<double> decode_mpg123(const bvtest::scratch_dir& dir, const std::string& file) {
    const std::string out = dir.path("mpg123.f32");
    if (!bvtest::run_tool("mpg123 -q --no-gapless -e f32 -s " + bvtest::shell_quote(file) + " > " +
                          bvtest::shell_quote(out))) {
        return {};
    }
    const std::vector<uint8_t> bytes = bvtest::read_file(out);
    std::vector<double> samples(bytes.size() / 4);
    for (size_t i = 0; i < samples.size(); ++i) {
        float f;
        std::memcpy(&f, bytes.data() + 4 * i, 4);
        samples[i] = static_cast<double>(f) * 32768.0;
    }
    return samples;
}

// Dual-channel streams need -S for both channels.
std::vector<double> decode_madplay(const bvtest::scratch_dir& dir, const std::string& file,
                                   uint32_t channels) {
    const std::string out = dir.path("madplay.s32");
    if (!bvtest::run_tool(std::string("madplay -Q -d -b 32 ") + (channels == 2 ? "-S " : "") +
                          "-o raw:" + bvtest::shell_quote(out) + " " + bvtest::shell_quote(file))) {
        return {};
    }
    const std::vector<uint8_t> bytes = bvtest::read_file(out);
    std::vector<double> samples(bytes.size() / 4);
    for (size_t i = 0; i < samples.size(); ++i) {
        int32_t v;
        std::memcpy(&v, bytes.data() + 4 * i, 4);
        samples[i] = static_cast<double>(v) / 65536.0;
    }
    return samples;
}

// The oracles a case is held to. Both read every case but two: mpg123 decodes free-format
// Layer II with the 27-subband allocation table at every rate (the standard's table headings give
// the 30-subband one at 44.1 and 32 kHz, which madplay and this decoder use), and madplay stops
// after the first frame of a free-format Layer I stream.
enum oracle : uint32_t { kMpg123 = 1, kMadplay = 2, kBoth = 3 };

// Decodes the file with us and the oracles and applies the criterion to each.
void expect_accurate(const bvtest::scratch_dir& dir, const std::string& file,
                     uint32_t expectedChannels, uint32_t oracles) {
    uint32_t channels = 0;
    const std::vector<int16_t> ours = decode_ours(file, &channels);
    ASSERT_FALSE(ours.empty()) << "brivane decoded nothing";
    EXPECT_EQ(channels, expectedChannels);

    if ((oracles & kMpg123) != 0) {
        const std::vector<double> reference = decode_mpg123(dir, file);
        ASSERT_EQ(ours.size(), reference.size()) << "against mpg123";
        const difference d = compare(ours, reference);
        EXPECT_LE(d.rms, 0.30) << "against mpg123";
        EXPECT_LE(d.max, 1.0) << "against mpg123";
    }
    if ((oracles & kMadplay) != 0) {
        const std::vector<double> second = decode_madplay(dir, file, expectedChannels);
        ASSERT_EQ(ours.size(), second.size()) << "against madplay";
        const difference m = compare(ours, second);
        EXPECT_LE(m.rms, 0.30) << "against madplay";
        EXPECT_LE(m.max, 1.0) << "against madplay";
    }
}

struct twolame_case {
    const char* name;
    uint32_t rate; // of the input, which twolame keeps
    const char* options;
    uint32_t channels; // of the stream
    uint32_t oracles = kBoth;
};

const twolame_case kTwolameCases[] = {
    {"stereo 44.1 kHz 192 kbps", 44100, "-m s -b 192", 2},
    {"joint stereo 48 kHz 128 kbps", 48000, "-m j -b 128", 2},
    {"dual channel 32 kHz 192 kbps", 32000, "-m d -b 192", 2},
    {"stereo 32 kHz 64 kbps (12 subbands)", 32000, "-m s -b 64", 2},
    {"stereo 48 kHz 64 kbps (8 subbands)", 48000, "-m s -b 64", 2},
    {"single channel 44.1 kHz 64 kbps", 44100, "-a -m m -b 64", 1},
    {"single channel 48 kHz 32 kbps", 48000, "-a -m m -b 32", 1},
    {"stereo 48 kHz 384 kbps", 48000, "-m s -b 384", 2},
    {"CRC, joint stereo 44.1 kHz 256 kbps", 44100, "-p -m j -b 256", 2},
    {"CRC, single channel 32 kHz 96 kbps", 32000, "-p -a -m m -b 96", 1},
    {"padding, stereo 44.1 kHz 160 kbps", 44100, "-d -m s -b 160", 2},
    {"free format 44.1 kHz 400 kbps", 44100, "--freeformat -m s -b 400", 2, kMadplay},
    {"free format 48 kHz 200 kbps", 48000, "--freeformat -m j -b 200", 2},
    {"lower rate 24 kHz stereo 64 kbps", 24000, "-m s -b 64", 2},
    {"lower rate 22.05 kHz joint 96 kbps", 22050, "-m j -b 96", 2},
    {"lower rate 16 kHz single channel 8 kbps", 16000, "-a -m m -b 8", 1},
    {"lower rate 16 kHz dual channel 160 kbps, CRC", 16000, "-p -m d -b 160", 2},
};

TEST(Mp3Oracle, Layer2FromTwolameMatchesMpg123AndMadplay) {
    BVTEST_REQUIRE_TOOL("sox");
    BVTEST_REQUIRE_TOOL("twolame");
    BVTEST_REQUIRE_TOOL("mpg123");
    BVTEST_REQUIRE_TOOL("madplay");
    bvtest::scratch_dir dir;
    for (const twolame_case& tc : kTwolameCases) {
        SCOPED_TRACE(tc.name);
        const std::string wav = dir.path("in.wav");
        const std::string mp2 = dir.path("case.mp2");
        // A sweep on one channel, a pulsing square wave on the other: every subband gets used.
        ASSERT_TRUE(bvtest::run_tool("sox -D -n -r " + std::to_string(tc.rate) + " -c 2 -b 16 " +
                                     bvtest::shell_quote(wav) + " synth 1.2 sine 60-" +
                                     std::to_string(tc.rate / 2 - 100) +
                                     " square 440 vol 0.4 tremolo 6 90"));
        ASSERT_TRUE(bvtest::run_tool("twolame --quiet " + std::string(tc.options) + " " +
                                     bvtest::shell_quote(wav) + " " + bvtest::shell_quote(mp2)));
        expect_accurate(dir, mp2, tc.channels, tc.oracles);
    }
}

// A small Layer II file cut at every byte: every cut decodes to at most the whole file's frames,
// and to all frames but the last whole one at least (the sanitizer build runs this too).
TEST(Mp3Oracle, Layer2CutAtEveryByteEndsCleanly) {
    BVTEST_REQUIRE_TOOL("sox");
    BVTEST_REQUIRE_TOOL("twolame");
    bvtest::scratch_dir dir;
    const std::string wav = dir.path("in.wav");
    const std::string mp2 = dir.path("small.mp2");
    ASSERT_TRUE(bvtest::run_tool("sox -D -n -r 48000 -c 1 -b 16 " + bvtest::shell_quote(wav) +
                                 " synth 0.15 sine 1000 vol 0.5"));
    ASSERT_TRUE(bvtest::run_tool("twolame --quiet -m m -b 32 " + bvtest::shell_quote(wav) + " " +
                                 bvtest::shell_quote(mp2)));
    const std::vector<uint8_t> file = bvtest::read_file(mp2);
    const size_t frameBytes = 1152 * 32 * 125 / 48000;
    ASSERT_EQ(file.size() % frameBytes, 0u);
    const uint64_t frames = file.size() / frameBytes;
    for (size_t size = 1; size <= file.size(); ++size) {
        bv_decoder_config config = bv_decoder_config_init(bv_format_s16, 0, 0);
        uint64_t count = 0;
        void* pFrames = nullptr;
        const bv_result result = bv_decode_memory(file.data(), size, &config, &count, &pFrames);
        bv_free(pFrames, nullptr);
        const uint64_t whole = size / frameBytes;
        // One frame with less than the next header is not confirmed; alone it is.
        if (whole == 0 || (whole == 1 && size != frameBytes && size < frameBytes + 4)) {
            EXPECT_EQ(result, BV_INVALID_FILE) << size;
            continue;
        }
        ASSERT_EQ(result, BV_SUCCESS) << size;
        EXPECT_LE(count, whole * 1152) << size;
        EXPECT_GE(count, (size == file.size() ? frames : whole - 1) * 1152) << size;
    }
}

struct layer1_case {
    const char* name;
    bvtest::layer1_stream stream;
    uint32_t channels;
    uint32_t oracles = kBoth;
};

bvtest::layer1_stream layer1(bool mpeg1, uint32_t rateIndex, uint32_t bitrateIndex, uint32_t mode,
                             uint32_t modeExtension, bool crc, uint32_t freeSlots = 0) {
    bvtest::layer1_stream s;
    s.mpeg1 = mpeg1;
    s.sampleRateIndex = rateIndex;
    s.bitrateIndex = bitrateIndex;
    s.mode = mode;
    s.modeExtension = modeExtension;
    s.crc = crc;
    s.freeFormatSlots = freeSlots;
    s.seed = rateIndex * 131 + bitrateIndex * 7 + mode * 3 + modeExtension;
    return s;
}

const layer1_case kLayer1Cases[] = {
    {"stereo 44.1 kHz 384 kbps (padding)", layer1(true, 0, 12, 0, 0, false), 2},
    {"joint stereo bound 4, 48 kHz 256 kbps", layer1(true, 1, 8, 1, 0, false), 2},
    {"joint stereo bound 16, 32 kHz 448 kbps", layer1(true, 2, 14, 1, 3, false), 2},
    {"dual channel 48 kHz 192 kbps, CRC", layer1(true, 1, 6, 2, 0, true), 2},
    {"single channel 44.1 kHz 32 kbps", layer1(true, 0, 1, 3, 0, false), 1},
    {"single channel 32 kHz 128 kbps, CRC", layer1(true, 2, 4, 3, 0, true), 1},
    {"free format stereo 48 kHz", layer1(true, 1, 0, 0, 0, false, 150), 2, kMpg123},
    {"lower rate 24 kHz stereo 256 kbps", layer1(false, 1, 14, 0, 0, false), 2},
    {"lower rate 22.05 kHz joint bound 8", layer1(false, 0, 10, 1, 1, false), 2},
    {"lower rate 16 kHz single channel 32 kbps", layer1(false, 2, 1, 3, 0, false), 1},
};

TEST(Mp3Oracle, Layer1StreamsMatchMpg123AndMadplay) {
    BVTEST_REQUIRE_TOOL("mpg123");
    BVTEST_REQUIRE_TOOL("madplay");
    bvtest::scratch_dir dir;
    for (const layer1_case& tc : kLayer1Cases) {
        SCOPED_TRACE(tc.name);
        const std::string file = dir.write("case.mp1", bvtest::make_layer1_stream(tc.stream));
        expect_accurate(dir, file, tc.channels, tc.oracles);
    }
}

} // namespace

#endif // _WIN32
