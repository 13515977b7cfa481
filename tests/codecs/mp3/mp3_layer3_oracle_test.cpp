// Layer III against mpg123 (and madplay as a second opinion) on streams that lame writes at test
// time: every bit rate class, VBR with a Xing header, CBR with an Info header and without a tag,
// all channel modes, CRC, no bit reservoir, free format, the MPEG-2 and MPEG-2.5 rates, and the
// transients of the test signal, which force short blocks. Criterion per file: RMS of the
// difference at most 0.30 of an s16 step, largest difference at most 1 step. The decoder keeps
// the informational first frame (as silence); a reference that leaves it out is one frame shorter.
//
// Intensity stereo and mixed blocks, which lame never writes, come from lame streams with the
// bits flipped.
#ifndef _WIN32

#include "codecs/mp3/mp3_test_streams.h"
#include "support/host_tools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace bvtest::mp3;

constexpr double kMaxRms = 0.30;
constexpr double kMaxDiff = 1.0;

struct encode_case {
    const char* name;
    uint32_t sampleRate; // of the WAV given to lame
    uint32_t channels;
    const char* lameArgs;
    bool wantShortBlocks;
    bool madplay; // also compared with madplay (which plays neither free format nor dual channel
                  // as two channels)
};

// One row per stream; the tests below check that the rows reach what they are named after
// (version, short blocks).
const encode_case kCases[] = {
    {"cbr32_mpeg1_mono", 32000, 1, "-b 32 -m m --resample 32", true, true},
    {"cbr64_joint", 44100, 2, "-b 64 --resample 44.1", false, true},
    {"cbr128_stereo", 44100, 2, "-b 128 -m s", true, true},
    {"cbr128_joint", 44100, 2, "-b 128 -m j", true, true},
    {"cbr128_forced_ms", 44100, 2, "-b 128 -m f", true, true},
    {"cbr128_dual", 44100, 2, "-b 128 -m d", true, false},
    {"cbr96_mono", 44100, 2, "-b 96 -m m", true, true},
    {"cbr192_48k", 48000, 2, "-b 192", true, true},
    {"cbr256", 44100, 2, "-b 256", true, true},
    {"cbr320", 44100, 2, "-b 320", true, true},
    {"vbr_xing", 44100, 2, "-V 2", true, true},
    {"vbr_32k", 32000, 2, "-V 6", false, true},
    {"cbr_no_tag", 44100, 2, "-b 128 -t", true, true},
    {"crc", 44100, 2, "-b 128 -p", true, true},
    {"no_reservoir", 44100, 2, "-b 160 --nores", true, true},
    {"free_format_400", 44100, 2, "--freeformat -b 400", true, false},
    {"mpeg2_16k", 16000, 2, "-b 32", false, true},
    {"mpeg2_22k", 22050, 2, "-b 64", false, true},
    {"mpeg2_24k_vbr", 24000, 1, "-V 4", false, true},
    {"mpeg25_8k", 8000, 1, "-b 16", false, true},
    {"mpeg25_11k", 11025, 2, "-b 24", false, true},
    {"mpeg25_12k_vbr", 12000, 2, "-V 5", false, true},
};

std::string q(const std::string& s) {
    return bvtest::shell_quote(s);
}

// Encodes the test signal with lame into dir/name.mp3; returns its bytes.
std::vector<uint8_t> encode(const bvtest::scratch_dir& dir, const std::string& name,
                            uint32_t sampleRate, uint32_t channels, const std::string& args,
                            double seconds = 2.0) {
    const std::string wav = dir.path(name + ".wav");
    const std::string mp3 = dir.path(name + ".mp3");
    EXPECT_TRUE(
        write_wav_s16(wav, sampleRate, channels, test_signal(sampleRate, channels, seconds)));
    if (!bvtest::run_tool("lame --quiet " + args + " " + q(wav) + " " + q(mp3))) return {};
    return bvtest::read_file(mp3);
}

std::vector<float> mpg123_decode(const bvtest::scratch_dir& dir, const std::string& mp3) {
    const std::string out = dir.path("mpg123.f32");
    if (!bvtest::run_tool("mpg123 -q --no-gapless -e f32 -s " + q(mp3) + " > " + q(out))) return {};
    return load_f32(out);
}

std::vector<float> madplay_decode(const bvtest::scratch_dir& dir, const std::string& mp3) {
    const std::string out = dir.path("madplay.s32");
    if (!bvtest::run_tool("madplay -Q -d -b 32 -o raw:" + q(out) + " " + q(mp3))) return {};
    return load_s32_as_float(out);
}

// The criterion, with the lengths (less an informational frame the oracle leaves out).
void expect_within_criterion(const comparison& r, const std::string& oracle) {
    EXPECT_TRUE(r.lengthsAgree) << oracle << ": " << r.describe();
    EXPECT_LE(r.rmsSteps, kMaxRms) << oracle << ": " << r.describe();
    EXPECT_LE(r.maxSteps, kMaxDiff) << oracle << ": " << r.describe();
}

class Mp3Layer3Oracle : public ::testing::TestWithParam<encode_case> {};

TEST_P(Mp3Layer3Oracle, MatchesMpg123AndMadplay) {
    BVTEST_REQUIRE_TOOL("lame");
    BVTEST_REQUIRE_TOOL("mpg123");
    BVTEST_REQUIRE_TOOL("madplay");
    const encode_case& c = GetParam();
    bvtest::scratch_dir dir;
    const std::vector<uint8_t> mp3 = encode(dir, c.name, c.sampleRate, c.channels, c.lameArgs);
    ASSERT_FALSE(mp3.empty());
    const decoded_stream ours = decode_stream(mp3);
    ASSERT_GT(ours.frames, 10u);
    if (c.wantShortBlocks) {
        EXPECT_GT(ours.shortGranules, 0u) << "the stream has no short blocks";
    }
    EXPECT_GT(ours.longGranules, 0u);
    const size_t frameSamples = size_t{ours.samplesPerFrame} * ours.channels;

    const comparison primary = compare_to_reference(
        ours.pcm, mpg123_decode(dir, dir.path(std::string(c.name) + ".mp3")), frameSamples);
    expect_within_criterion(primary, "mpg123");
    EXPECT_TRUE(primary.leadingSilence) << "mpg123: " << primary.describe();
    EXPECT_GT(primary.compared, 10000u);

    if (!c.madplay) return;
    const comparison second = compare_to_reference(
        ours.pcm, madplay_decode(dir, dir.path(std::string(c.name) + ".mp3")), frameSamples);
    expect_within_criterion(second, "madplay");
}

INSTANTIATE_TEST_SUITE_P(Lame, Mp3Layer3Oracle, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<encode_case>& p) {
                             return std::string(p.param.name);
                         });

// Where the fields of one granule's side information sit, in bits from the frame's first byte.
struct granule_fields {
    uint32_t part23, bigValues, windowSwitching, blockType, mixed, region0, count1Table;
    bool switched;
};

void put_bits(uint8_t* p, uint32_t at, uint32_t value, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i, ++at) {
        const uint8_t mask = static_cast<uint8_t>(0x80u >> (at % 8));
        if ((value >> (n - 1 - i)) & 1)
            p[at / 8] |= mask;
        else
            p[at / 8] = static_cast<uint8_t>(p[at / 8] & ~mask);
    }
}

uint32_t get_bits(const uint8_t* p, uint32_t at, uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i, ++at)
        v = v * 2 + ((p[at / 8] >> (7 - at % 8)) & 1u);
    return v;
}

// Calls edit(header, granule) for every granule of every Layer III frame of a stream of
// fixed-rate frames, where the frame may be rewritten.
template <typename Edit> std::vector<uint8_t> edit_granules(std::vector<uint8_t> b, Edit edit) {
    size_t p = 0;
    while (p + 4 <= b.size()) {
        uint8_t* h = b.data() + p;
        const uint32_t length = mp3_header_valid(h) ? mp3_frame_length(h, 0) : 0;
        if (length == 0 || p + length > b.size()) {
            ++p;
            continue;
        }
        const bv::mp3::l3_frame facts = bv::mp3::layer3_frame_facts(h);
        const uint32_t sideStart = facts.crc ? 6 : 4;
        mp3_bit_reader r;
        mp3_bits_init(&r, h + sideStart, length - sideStart);
        const uint32_t channels = facts.channels;
        const uint32_t base = 8 * sideStart;
        mp3_bits_get(&r, facts.mpeg1 ? 9 : 8);
        mp3_bits_get(&r, facts.mpeg1 ? (channels == 1 ? 5 : 3) : channels);
        if (facts.mpeg1) mp3_bits_get(&r, 4 * channels);
        for (uint32_t gr = 0; gr < (facts.mpeg1 ? 2u : 1u); ++gr)
            for (uint32_t ch = 0; ch < channels; ++ch) {
                granule_fields g{};
                g.part23 = base + r.position;
                mp3_bits_get(&r, 12);
                g.bigValues = base + r.position;
                mp3_bits_get(&r, 9 + 8);
                mp3_bits_get(&r, facts.mpeg1 ? 4 : 9);
                g.windowSwitching = base + r.position;
                g.switched = mp3_bits_get(&r, 1) != 0;
                if (g.switched) {
                    g.blockType = base + r.position;
                    mp3_bits_get(&r, 2);
                    g.mixed = base + r.position;
                    mp3_bits_get(&r, 1 + 10 + 9);
                } else {
                    mp3_bits_get(&r, 15);
                    g.region0 = base + r.position;
                    mp3_bits_get(&r, 4 + 3);
                }
                mp3_bits_get(&r, facts.mpeg1 ? 2 : 1);
                g.count1Table = base + r.position;
                mp3_bits_get(&r, 1);
                edit(h, g);
            }
        p += length;
    }
    return b;
}

enum class flip { intensity, mixed };

// Sets the intensity bit of every joint-stereo frame, or the mixed-block flag of every short
// block.
std::vector<uint8_t> flip_bits(const std::vector<uint8_t>& b, flip what) {
    return edit_granules(b, [what](uint8_t* h, const granule_fields& g) {
        if (what == flip::intensity && (h[3] >> 6) == 1) h[3] |= 0x10;
        const bool shortBlock = g.switched && get_bits(h, g.blockType, 2) == 2;
        if (what == flip::mixed && shortBlock) put_bits(h, g.mixed, 1, 1);
    });
}

struct flip_case {
    const char* name;
    uint32_t sampleRate;
    flip what;
};

class Mp3Layer3Flipped : public ::testing::TestWithParam<flip_case> {};

// Whatever the flipped bits make of the data, the decode is deterministic, keeps every frame and
// stays inside its buffers (the sanitizer run checks the last).
TEST_P(Mp3Layer3Flipped, DecodesDeterministically) {
    BVTEST_REQUIRE_TOOL("lame");
    const flip_case& c = GetParam();
    bvtest::scratch_dir dir;
    const std::vector<uint8_t> plain = encode(dir, c.name, c.sampleRate, 2, "-b 128 -m j -t");
    ASSERT_FALSE(plain.empty());
    const std::vector<uint8_t> flipped = flip_bits(plain, c.what);
    ASSERT_NE(flipped, plain);
    const decoded_stream a = decode_stream(flipped);
    const decoded_stream b = decode_stream(flipped);
    const decoded_stream original = decode_stream(plain);
    EXPECT_EQ(a.pcm, b.pcm);
    EXPECT_EQ(a.frames, original.frames);
    EXPECT_EQ(a.pcm.size(), original.pcm.size());
    if (c.what == flip::mixed) {
        EXPECT_GT(a.mixedGranules, 0u);
    }
    EXPECT_NE(a.pcm, original.pcm);
}

INSTANTIATE_TEST_SUITE_P(Lame, Mp3Layer3Flipped,
                         ::testing::Values(flip_case{"intensity_mpeg1", 44100, flip::intensity},
                                           flip_case{"intensity_mpeg2", 22050, flip::intensity},
                                           flip_case{"intensity_mpeg25", 11025, flip::intensity},
                                           flip_case{"mixed_mpeg1", 44100, flip::mixed},
                                           flip_case{"mixed_mpeg2", 22050, flip::mixed},
                                           flip_case{"mixed_mpeg25_8k", 8000, flip::mixed}),
                         [](const ::testing::TestParamInfo<flip_case>& p) {
                             return std::string(p.param.name);
                         });

// A lame stream of the test signal with the bits flipped, also written to dir/flipped.mp3.
std::vector<uint8_t> flipped_stream(const bvtest::scratch_dir& dir, const std::string& args,
                                    flip what) {
    const std::vector<uint8_t> flipped = flip_bits(encode(dir, "plain", 44100, 2, args), what);
    EXPECT_TRUE(bvtest::write_file(dir.path("flipped.mp3"), flipped));
    return flipped;
}

// MPEG-1 mixed blocks read the same scale-factor bits as short blocks would, less the first
// three short bands, so a flipped stream stays well formed: mpg123 decodes it to the same
// samples.
TEST(Mp3Layer3FlippedOracle, Mpeg1MixedBlocksMatchMpg123) {
    BVTEST_REQUIRE_TOOL("lame");
    BVTEST_REQUIRE_TOOL("mpg123");
    bvtest::scratch_dir dir;
    const std::vector<uint8_t> flipped = flipped_stream(dir, "-b 128 -t", flip::mixed);
    ASSERT_FALSE(flipped.empty());
    const decoded_stream ours = decode_stream(flipped);
    EXPECT_GT(ours.mixedGranules, 10u);
    const comparison r = compare_to_reference(ours.pcm, mpg123_decode(dir, dir.path("flipped.mp3")),
                                              size_t{ours.samplesPerFrame} * ours.channels);
    expect_within_criterion(r, "mpg123");
}

// MPEG-1 intensity stereo does not change how the bits are read either: the right channel's
// scale factors become intensity positions. The two oracles disagree with each other here (one
// in long blocks, the other in short blocks); ours agrees with one of them granule by granule.
TEST(Mp3Layer3FlippedOracle, Mpeg1IntensityStereoAgreesWithAnOracle) {
    BVTEST_REQUIRE_TOOL("lame");
    BVTEST_REQUIRE_TOOL("mpg123");
    BVTEST_REQUIRE_TOOL("madplay");
    bvtest::scratch_dir dir;
    const std::vector<uint8_t> flipped = flipped_stream(dir, "-b 128 -m j -t", flip::intensity);
    ASSERT_FALSE(flipped.empty());
    const decoded_stream ours = decode_stream(flipped);
    const std::vector<float> mpg = mpg123_decode(dir, dir.path("flipped.mp3"));
    const std::vector<float> mad = madplay_decode(dir, dir.path("flipped.mp3"));
    ASSERT_EQ(mpg.size(), ours.pcm.size());
    ASSERT_EQ(mad.size(), ours.pcm.size());
    const size_t granule = 576 * 2;
    size_t agree = 0, granules = 0, differ = 0;
    for (size_t at = 0; at + granule <= ours.pcm.size(); at += granule, ++granules) {
        const std::vector<int16_t> part(ours.pcm.begin() + static_cast<ptrdiff_t>(at),
                                        ours.pcm.begin() + static_cast<ptrdiff_t>(at + granule));
        const auto slice = [&](const std::vector<float>& v) {
            return std::vector<float>(v.begin() + static_cast<ptrdiff_t>(at),
                                      v.begin() + static_cast<ptrdiff_t>(at + granule));
        };
        const comparison m1 = compare_to_reference(part, slice(mpg), 0);
        const comparison m2 = compare_to_reference(part, slice(mad), 0);
        if (m1.maxSteps <= kMaxDiff || m2.maxSteps <= kMaxDiff) ++agree;
        if (m1.maxSteps > 4 && m2.maxSteps <= kMaxDiff) ++differ;
    }
    // The granules where the block kind changes follow neither oracle wholly.
    EXPECT_GE(agree * 100, granules * 90) << agree << " of " << granules << " granules agree";
    EXPECT_GT(differ, 0u) << "the oracles never disagree: the stream has no intensity-coded bands";
}

// Hostile side information in every granule of a real stream: part 2/3 lengths beyond the
// frame, count-1 data that would run past line 575, region counts past the band table, big
// values at the limit, and random damage. Each stream decodes to the end without reading or
// writing outside a buffer (the sanitizer run checks that), deterministically, and never yields
// more samples than the undamaged stream.
TEST(Mp3Layer3Hostile, DamagedSideInformationDecodesWithinBounds) {
    BVTEST_REQUIRE_TOOL("lame");
    bvtest::scratch_dir dir;
    struct rate_case {
        uint32_t rate;
        const char* args;
    };
    for (const rate_case rc : {rate_case{44100, "-b 128 -t"}, rate_case{22050, "-b 64 -t"},
                               rate_case{8000, "-b 16 -t"}}) {
        const std::vector<uint8_t> plain = encode(dir, "hostile", rc.rate, 2, rc.args);
        ASSERT_FALSE(plain.empty());
        const decoded_stream reference = decode_stream(plain);
        struct damage {
            const char* name;
            std::vector<uint8_t> bytes;
        };
        uint32_t seed = rc.rate;
        const damage cases[] = {
            {"part 2/3 length 4095", edit_granules(plain,
                                                   [](uint8_t* h, const granule_fields& g) {
                                                       put_bits(h, g.part23, 4095, 12);
                                                   })},
            {"count-1 overflow", edit_granules(plain,
                                               [](uint8_t* h, const granule_fields& g) {
                                                   put_bits(h, g.bigValues, 0, 9);
                                                   put_bits(h, g.count1Table, 1, 1);
                                               })},
            {"region overflow", edit_granules(plain,
                                              [](uint8_t* h, const granule_fields& g) {
                                                  if (!g.switched) put_bits(h, g.region0, 0x7F, 7);
                                                  put_bits(h, g.bigValues, 288, 9);
                                              })},
            {"random damage", edit_granules(plain,
                                            [&seed](uint8_t* h, const granule_fields& g) {
                                                seed = seed * 1664525u + 1013904223u;
                                                put_bits(h, g.part23 + (seed >> 8) % 59, seed >> 28,
                                                         4);
                                            })},
        };
        for (const damage& d : cases) {
            ASSERT_NE(d.bytes, plain) << d.name;
            const decoded_stream a = decode_stream(d.bytes);
            EXPECT_EQ(a.pcm, decode_stream(d.bytes).pcm) << d.name;
            EXPECT_LE(a.pcm.size(), reference.pcm.size()) << d.name;
        }
    }
}

} // namespace

#endif // _WIN32
