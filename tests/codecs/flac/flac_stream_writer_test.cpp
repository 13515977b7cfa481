// The tests' FLAC writer against the reference decoder, and the module against the writer: every
// layout the decoding tests rely on (escape partitions, variable block sizes, wasted bits, every
// predictor and channel assignment, Ogg pages split across packets) must decode with `flac -d`
// and with the module to exactly the samples written.
#include "codecs/flac/flac_stream_writer.h"
#include "codecs/flac/flacdec_test_util.h"
#include "codecs/flac/ogg_page_writer.h"
#include "support/test_support.h"
#ifndef _WIN32
#include "codecs/flac/flac_tool.h"
#include "support/host_tools.h"
#endif

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace flactest;

subframe_spec lpc(unsigned order, std::vector<int32_t> coefficients, int shift,
                  unsigned precision = 15) {
    subframe_spec s;
    s.type = subframe_type::lpc;
    s.order = order;
    s.coefficients = std::move(coefficients);
    s.shift = shift;
    s.precision = precision;
    return s;
}

subframe_spec fixed(unsigned order, residual_spec residual = {}) {
    subframe_spec s;
    s.order = order;
    s.residual = std::move(residual);
    return s;
}

subframe_spec of_type(subframe_type type) {
    subframe_spec s;
    s.type = type;
    return s;
}

struct writer_case {
    const char* name;
    unsigned channels;
    unsigned bits;
    std::vector<unsigned> blockSizes;
    bool variable;
    std::vector<subframe_spec> subframes;
    int assignment = -1;
    unsigned wastedBits = 0; // the signal's low bits are cleared and coded as wasted
};

std::vector<writer_case> writer_cases() {
    residual_spec escapes;
    escapes.method = 0;
    escapes.partitionOrder = 3;
    escapes.partitions = {kEscape, 5, kEscape, kRiceAuto, kEscape};
    residual_spec wide;
    wide.method = 1;
    wide.partitionOrder = 2;
    wide.partitions = {kRiceAuto, kEscape, 20, kEscape};
    residual_spec longRuns; // parameter 0 on loud residuals: unary runs over many cache words
    longRuns.method = 0;
    longRuns.partitions = {0};
    const std::vector<int32_t> twelveTaps = {7000, -3000, 1200, -600, 300, -150,
                                             80,   -40,   20,   -10,  5,   -2};
    std::vector<int32_t> thirtyTwoTaps(32, 0);
    thirtyTwoTaps[0] = 4096;
    thirtyTwoTaps[31] = 3;
    return {
        {"stereo16_fixed2", 2, 16, {4096}, false, {}},
        {"variable_sizes", 2, 16, {1152, 4608, 192, 17, 4096, 1, 2, 300}, true, {}},
        {"escape_partitions", 1, 16, {4096}, false, {fixed(2, escapes)}},
        {"escape_5bit_params", 2, 24, {1024}, false, {fixed(1, wide), fixed(3, wide)}},
        {"long_unary_runs", 1, 16, {576}, false, {fixed(0, longRuns)}},
        {"lpc_orders", 2, 16, {4096}, false, {lpc(12, twelveTaps, 13), lpc(32, thirtyTwoTaps, 12)}},
        {"lpc_order1_precision_shift", 1, 24, {2048}, false, {lpc(1, {31}, 5, 6)}},
        {"constant_verbatim",
         2,
         16,
         {4096},
         false,
         {of_type(subframe_type::constant), of_type(subframe_type::verbatim)}},
        {"fixed_orders", 4, 20, {4096}, false, {fixed(0), fixed(1), fixed(3), fixed(4)}},
        {"left_side", 2, 24, {4608}, false, {}, 8},
        {"right_side", 2, 24, {4608}, false, {}, 9},
        {"mid_side", 2, 24, {4608}, false, {}, 10},
        {"eight_channels_24", 8, 24, {16384}, false, {}},
        {"mono8", 1, 8, {256}, false, {}},
        {"mono12", 1, 12, {1000}, false, {}},
        {"wasted_bits", 2, 24, {4096}, false, {}, 10, 5},
    };
}

// The case's signal (cleared low bits when wasted bits are coded, one value in a constant
// channel) and the stream that codes it.
struct layout_stream {
    std::vector<int32_t> signal;
    stream encoded;
};

layout_stream build_layout(const writer_case& c) {
    layout_stream out;
    std::vector<int32_t>& signal = out.signal;
    signal = test_signal(20000, c.channels, c.bits, 99);
    for (int32_t& s : signal)
        s = static_cast<int32_t>(static_cast<uint32_t>(s) >> c.wastedBits << c.wastedBits);
    for (size_t ch = 0; ch < c.subframes.size(); ++ch) {
        if (c.subframes[ch].type != subframe_type::constant) continue;
        for (size_t i = ch; i < signal.size(); i += c.channels)
            signal[i] = -12345;
    }
    std::vector<frame_spec> frames =
        split_into_frames(signal, c.channels, c.blockSizes, c.variable, c.subframes);
    for (frame_spec& f : frames) {
        f.channelAssignment = c.assignment;
        if (c.wastedBits > 0) {
            f.subframes.assign(c.channels, subframe_spec{});
            for (subframe_spec& s : f.subframes)
                s.wastedBits = c.wastedBits;
            // mid = (left + right) >> 1 keeps one wasted bit fewer than the channels
            if (c.assignment == 10) f.subframes[0].wastedBits -= 1;
        }
    }
    stream_info info;
    info.channels = c.channels;
    info.bitsPerSample = c.bits;
    info.totalPCMFrameCount = 20000;
    info.minBlockSize = 1;
    info.maxBlockSize = 16384;
    out.encoded = build_stream(info, frames);
    return out;
}

class flac_stream_writer : public testing::TestWithParam<writer_case> {};

// The module decodes every layout to the samples written (what no encoder on the machine writes
// included: escape partitions, variable block sizes, wasted bits, 32-tap predictors).
TEST_P(flac_stream_writer, module_decodes_the_samples) {
    const layout_stream l = build_layout(GetParam());
    flacdec_ptr dec = open_memory(l.encoded.bytes);
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(read_s32(dec.get()), left_justified(l.signal, GetParam().bits));
}

#ifndef _WIN32
TEST_P(flac_stream_writer, reference_decoder_reads_back_the_samples) {
    BVTEST_REQUIRE_TOOL("flac");
    const layout_stream l = build_layout(GetParam());
    bvtest::scratch_dir dir;
    dir.write("w.flac", l.encoded.bytes);
    std::vector<int32_t> decoded;
    ASSERT_TRUE(bvtest::flac::reference_decode(dir, "w.flac", GetParam().bits, &decoded));
    EXPECT_EQ(decoded, l.signal);
}
#endif

INSTANTIATE_TEST_SUITE_P(layouts, flac_stream_writer, testing::ValuesIn(writer_cases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(flac_stream_writer, coded_numbers_have_the_lengths_of_the_format) {
    const struct {
        uint64_t value;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {0, {0x00}},
        {0x7F, {0x7F}},
        {0x80, {0xC2, 0x80}},
        {0x7FF, {0xDF, 0xBF}},
        {0x800, {0xE0, 0xA0, 0x80}},
        {0x7FFFFFFF, {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
        {0xFFFFFFFFFULL, {0xFE, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(coded_number(c.value), c.bytes) << c.value;
}

#ifndef _WIN32
// Ogg FLAC of the tests' pages, with packets split over pages (granule -1 on pages where no packet
// ends) and several packets on one page, is read by the reference decoder too.
TEST(ogg_page_writer, reference_decoder_reads_ogg_flac_in_any_page_layout) {
    BVTEST_REQUIRE_TOOL("flac");
    const std::vector<int32_t> signal = test_signal(30000, 2, 16, 5);
    stream_info info;
    info.totalPCMFrameCount = 30000;
    info.minBlockSize = 1;
    info.maxBlockSize = 4608;
    const stream s = build_stream(info, split_into_frames(signal, 2, {4608, 1000, 37}, true));
    const ogg_layout layouts[] = {{}, {255 * 4, false}, {255 * 30, true}};
    bvtest::scratch_dir dir;
    for (const ogg_layout& layout : layouts) {
        dir.write("w.oga", concat(ogg_pages(77, ogg_flac_packets(s), layout)));
        std::vector<int32_t> decoded;
        EXPECT_TRUE(bvtest::flac::reference_decode(dir, "w.oga", 16, &decoded));
        EXPECT_EQ(decoded, signal) << layout.maxBodyBytes << " " << layout.packPackets;
    }
}

#endif // _WIN32

TEST(ogg_page_writer, checksum_of_the_format) {
    // The CRC of "OggS" alone, which page readers seed their running checksum with.
    const uint8_t capture[] = {'O', 'g', 'g', 'S'};
    EXPECT_EQ(ogg_crc32(capture, 4), 1605413199u);
}

} // namespace
