// The FLAC module against the reference decoder: streams written at test time by the reference
// encoder over a table of widths, channel counts, presets, block sizes, predictor orders,
// partition orders, subframe types, seek tables and leading tags; every sample compared exactly
// in s32, s16 and f32 by their formulas, through the scalar and the vector paths.
#ifndef _WIN32

#include "codecs/flac/flac.h"
#include "codecs/flac/flac_tool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace {

using bvtest::flac::content;

enum class tag { none, id3, id3_footer };

struct flac_case {
    std::string name;
    uint32_t bits;
    uint32_t channels;
    content kind;
    std::string options;
    // What the reference analyser must find in the stream, so that the row covers what it
    // names (empty: nothing in particular).
    std::string analysis = "";
    uint32_t frames = 10007; // several blocks and a short last one
    tag leading = tag::none;
};

void PrintTo(const flac_case& c, std::ostream* os) {
    *os << c.name << " (" << c.options << ")";
}

std::vector<flac_case> make_cases() {
    std::vector<flac_case> cases;
    // Every width with every channel layout.
    for (uint32_t bits : {8u, 12u, 16u, 20u, 24u, 32u}) {
        for (uint32_t channels : {1u, 2u, 6u, 8u}) {
            cases.push_back(
                {std::string("b") + std::to_string(bits) + "_c" + std::to_string(channels), bits,
                 channels, content::music, "-5"});
        }
    }
    // Presets, and forced and adaptive mid/side, at 16 bits stereo.
    for (int preset = 0; preset <= 8; ++preset) {
        cases.push_back({std::string("preset") + std::to_string(preset), 16, 2, content::music,
                         std::string("-") + std::to_string(preset)});
    }
    for (uint32_t bits : {16u, 24u, 32u}) {
        const std::string b = std::string("b") + std::to_string(bits);
        // At 32 bits the side channel has 33.
        cases.push_back({b + "_mid_side", bits, 2, content::music, "-8 -m",
                         "channel_assignment=(LEFT|RIGHT|MID)_SIDE"});
        cases.push_back({b + "_adaptive_mid_side", bits, 2, content::music, "-8 -M",
                         "channel_assignment=(LEFT|RIGHT|MID)_SIDE"});
        cases.push_back({b + "_exhaustive", bits, 2, content::music, "-8 -e -p"});
    }
    // Block sizes, from the smallest the format allows to the largest.
    for (uint32_t block : {16u, 192u, 4608u, 65535u}) {
        flac_case c{"block" + std::to_string(block),
                    16,
                    2,
                    content::music,
                    "--lax -b " + std::to_string(block),
                    "blocksize=" + std::to_string(block)};
        if (block == 65535) c.frames = 140000; // two whole blocks and a short one
        cases.push_back(c);
    }
    // Long predictors and high partition orders.
    for (uint32_t bits : {16u, 24u}) {
        cases.push_back({"lpc32_b" + std::to_string(bits), bits, 2, content::music,
                         "--lax -l 32 -b 4096", "type=LPC\torder=(1[3-9]|2[0-9]|3[0-2])"});
    }
    // Partition orders above 8.
    cases.push_back({"partitions_9_12", 16, 2, content::quiet_noise, "--lax -l 0 -b 4096 -r 9,12",
                     "partition_order=(9|1[0-2])"});
    cases.push_back(
        {"partitions_0_15", 16, 1, content::quiet_noise, "--lax -l 0 -b 32768 -r 0,15", ""});
    cases.push_back({"partitions_15", 16, 1, content::quiet_noise, "--lax -l 0 -b 32768 -r 15,15",
                     "partition_order=15", 40000});
    // 16-bit content in wider files: wasted bits.
    for (uint32_t bits : {24u, 32u}) {
        for (uint32_t channels : {1u, 2u}) {
            cases.push_back({"wasted_b" + std::to_string(bits) + "_c" + std::to_string(channels),
                             bits, channels, content::wasted16, "-8", "wasted_bits=[1-9]"});
        }
    }
    // CONSTANT (silence) and VERBATIM (full-scale noise).
    for (uint32_t bits : {8u, 16u, 24u, 32u}) {
        // The reference encoder codes 32-bit silence as FIXED.
        cases.push_back({"silence_b" + std::to_string(bits), bits, 2, content::silence, "-5",
                         bits < 32 ? "type=CONSTANT" : ""});
        cases.push_back(
            {"noise_b" + std::to_string(bits), bits, 2, content::noise, "-5", "type=VERBATIM"});
    }
    // Seek tables: none, points and placeholders, placeholders only.
    cases.push_back({"no_seektable", 16, 2, content::music, "-S-"});
    cases.push_back(
        {"seekpoints_and_placeholders", 16, 2, content::music, "-S 1000x -S X -S X --padding=333"});
    cases.push_back({"placeholders_only", 16, 2, content::music, "-S- -S X -S X -S X"});
    // A leading ID3v2 tag, with and without its footer.
    cases.push_back({"id3", 16, 2, content::music, "-5", "", 10007, tag::id3});
    cases.push_back({"id3_footer", 24, 2, content::music, "-5", "", 10007, tag::id3_footer});
    return cases;
}

// An ID3v2.4 tag of the given payload size, with a footer when asked.
std::vector<uint8_t> id3_tag(uint32_t payload, bool footer) {
    std::vector<uint8_t> t(10 + payload + (footer ? 10 : 0), 0);
    auto header = [&](size_t at, const char* id) {
        std::memcpy(&t[at], id, 3);
        t[at + 3] = 4;
        t[at + 5] = footer ? 0x10 : 0;
        for (int i = 0; i < 4; ++i)
            t[at + 6 + static_cast<size_t>(i)] = (payload >> (21 - 7 * i)) & 0x7F;
    };
    header(0, "ID3");
    if (footer) header(10 + payload, "3DI");
    return t;
}

// The whole stream decoded in chunks of changing size (frames are delivered across reads).
template <typename T, typename Read> std::vector<T> decode_all(flacdec* pFlac, Read read) {
    std::vector<T> out;
    static const uint32_t kChunks[] = {1, 4095, 100, 4097, 7, 65536};
    size_t step = 0;
    for (;;) {
        const uint32_t chunk = kChunks[step++ % 6];
        std::vector<T> buffer(size_t{chunk} * pFlac->channels);
        const uint64_t n = read(pFlac, chunk, buffer.data());
        if (n == 0) break;
        out.insert(out.end(), buffer.begin(),
                   buffer.begin() + static_cast<ptrdiff_t>(n * pFlac->channels));
    }
    return out;
}

// Puts the detected processor features back however the test ends.
struct cpu_guard {
    flacdec_cpu_features detected = (flacdec_detect_cpu(), flacdec_cpu());
    ~cpu_guard() { flacdec_set_cpu_features(detected); }
};

class FlacOracle : public ::testing::TestWithParam<flac_case> {};

TEST_P(FlacOracle, MatchesReferenceDecoderInEveryOutputForm) {
    BVTEST_REQUIRE_TOOL("flac");
    const flac_case& c = GetParam();
    bvtest::scratch_dir dir;
    const std::vector<int32_t> signal =
        bvtest::flac::make_signal(c.kind, c.bits, c.channels, c.frames);
    ASSERT_TRUE(bvtest::flac::encode(dir, "x.flac", signal, c.bits, c.channels, c.options));
    std::vector<int32_t> reference;
    ASSERT_TRUE(bvtest::flac::reference_decode(dir, "x.flac", c.bits, &reference));
    ASSERT_EQ(reference, signal) << "the reference tools do not round-trip this input";
    if (!c.analysis.empty()) {
        ASSERT_TRUE(bvtest::run_tool("flac -s -a -o " + bvtest::shell_quote(dir.path("x.ana")) +
                                     " " + bvtest::shell_quote(dir.path("x.flac"))));
        const std::vector<uint8_t> ana = bvtest::read_file(dir.path("x.ana"));
        ASSERT_TRUE(std::regex_search(std::string(ana.begin(), ana.end()), std::regex(c.analysis)))
            << "the stream has no " << c.analysis;
    }

    std::vector<uint8_t> file = bvtest::read_file(dir.path("x.flac"));
    if (c.leading != tag::none) {
        std::vector<uint8_t> tagged = id3_tag(1000, c.leading == tag::id3_footer);
        tagged.insert(tagged.end(), file.begin(), file.end());
        file.swap(tagged);
    }

    const uint32_t shift = 32 - c.bits;
    std::vector<int32_t> expect32(reference.size());
    std::vector<int16_t> expect16(reference.size());
    std::vector<float> expectF(reference.size());
    for (size_t i = 0; i < reference.size(); ++i) {
        expect32[i] = static_cast<int32_t>(static_cast<uint32_t>(reference[i]) << shift);
        expect16[i] = static_cast<int16_t>(expect32[i] >> 16);
        expectF[i] = static_cast<float>(expect32[i]) * (1.0f / 2147483648.0f);
    }

    // Every form through the scalar paths and through the vector ones the processor has.
    const cpu_guard restore;
    for (const bool vector : {false, true}) {
        flacdec_set_cpu_features(vector ? restore.detected : flacdec_cpu_features{});
        const char* path = vector ? "vector" : "scalar";
        flacdec* pFlac = flacdec_open_memory(file.data(), file.size(), nullptr);
        ASSERT_NE(pFlac, nullptr);
        EXPECT_EQ(pFlac->channels, c.channels);
        EXPECT_EQ(pFlac->bitsPerSample, c.bits);
        EXPECT_EQ(pFlac->sampleRate, 44100u);
        EXPECT_EQ(pFlac->totalPCMFrameCount, c.frames);
        const std::vector<int32_t> s32 = decode_all<int32_t>(pFlac, flacdec_read_pcm_frames_s32);
        EXPECT_EQ(pFlac->currentPCMFrame, c.frames);
        flacdec_close(pFlac);
        ASSERT_EQ(s32.size(), expect32.size()) << path;
        for (size_t i = 0; i < s32.size(); ++i) {
            ASSERT_EQ(s32[i], expect32[i]) << "sample " << i << ", " << path;
        }

        pFlac = flacdec_open_memory(file.data(), file.size(), nullptr);
        ASSERT_NE(pFlac, nullptr);
        EXPECT_EQ(decode_all<int16_t>(pFlac, flacdec_read_pcm_frames_s16), expect16) << path;
        flacdec_close(pFlac);

        pFlac = flacdec_open_memory(file.data(), file.size(), nullptr);
        ASSERT_NE(pFlac, nullptr);
        const std::vector<float> f32 = decode_all<float>(pFlac, flacdec_read_pcm_frames_f32);
        flacdec_close(pFlac);
        ASSERT_EQ(f32.size(), expectF.size()) << path;
        EXPECT_EQ(std::memcmp(f32.data(), expectF.data(), f32.size() * sizeof(float)), 0) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, FlacOracle, ::testing::ValuesIn(make_cases()),
                         [](const ::testing::TestParamInfo<flac_case>& param) {
                             return param.param.name;
                         });

} // namespace

#endif // _WIN32
