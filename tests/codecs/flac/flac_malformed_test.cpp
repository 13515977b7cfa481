// Hand-built damaged streams: a frame whose header fails a check is invisible, a frame whose
// CRC-16 fails is dropped, and a frame that cannot be decoded ends the read call, after which
// reading resumes with the next frame. Seeking over them either lands or fails and keeps the
// position.
#include "codecs/flac/flac_stream_writer.h"
#include "codecs/flac/flacdec_test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace flactest;

constexpr unsigned kBlock = 1024;
constexpr size_t kFrameCount = 6;

using frame_edit = std::function<void(frame_spec&)>;

struct malformed_case {
    const char* name;
    frame_edit edit; // applied to frame 2
    // Frame indices delivered by successive read calls for everything, until one reads nothing.
    std::vector<std::vector<size_t>> calls;
};

const std::vector<std::vector<size_t>> kDropped = {{0, 1, 3, 4, 5}};
const std::vector<std::vector<size_t>> kEndsTheCall = {{0, 1}, {3, 4, 5}};

subframe_spec with_type_code(int code) {
    subframe_spec s;
    s.rawTypeCode = code;
    return s;
}

std::vector<malformed_case> malformed_cases() {
    return {
        {"header_crc8", [](frame_spec& f) { f.corruptCrc8 = true; }, kDropped},
        {"frame_crc16", [](frame_spec& f) { f.corruptCrc16 = true; }, kDropped},
        {"reserved_header_bit", [](frame_spec& f) { f.reservedBit = true; }, kDropped},
        {"block_size_code_0", [](frame_spec& f) { f.blockSizeCode = 0; }, kDropped},
        {"sample_rate_code_15", [](frame_spec& f) { f.sampleRateCode = 15; }, kDropped},
        {"channel_assignment_11", [](frame_spec& f) { f.channelAssignmentCode = 11; }, kDropped},
        {"sample_size_code_3", [](frame_spec& f) { f.sampleSizeCode = 3; }, kDropped},
        {"coded_number_lead_0xFF", [](frame_spec& f) { f.codedNumberRaw = {0xFF}; }, kDropped},
        {"coded_number_continuation_lead", [](frame_spec& f) { f.codedNumberRaw = {0x80}; },
         kDropped},
        {"block_above_the_maximum",
         [](frame_spec& f) {
             for (auto& ch : f.channels)
                 ch.resize(2 * kBlock, 7);
         },
         kEndsTheCall},
        {"mono_frame_in_stereo_stream", [](frame_spec& f) { f.channels.resize(1); }, kEndsTheCall},
        {"wasted_bits_not_below_the_sample_size",
         [](frame_spec& f) {
             f.subframes = {subframe_spec{}};
             f.subframes[0].type = subframe_type::verbatim;
             f.subframes[0].wastedBits = 16;
         },
         kEndsTheCall},
        {"reserved_subframe_type", [](frame_spec& f) { f.subframes = {with_type_code(2)}; },
         kEndsTheCall},
        {"fixed_order_5", [](frame_spec& f) { f.subframes = {with_type_code(8 + 5)}; },
         kEndsTheCall},
    };
}

struct built {
    std::vector<int32_t> signal;
    std::vector<uint8_t> bytes;
};

built build_with(const frame_edit& edit, bool statesTotal = true) {
    built b;
    // A rejected header leaves its frame's body to the sync search, where a false sync code passes
    // the CRC-8 once in 256 and takes the next frame down with it; this signal has none.
    b.signal = test_signal(kBlock * kFrameCount, 2, 16, 8);
    std::vector<frame_spec> frames = split_into_frames(b.signal, 2, {kBlock}, false);
    if (edit) edit(frames[2]);
    stream_info info;
    info.minBlockSize = kBlock;
    info.maxBlockSize = kBlock;
    info.totalPCMFrameCount = statesTotal ? kBlock * kFrameCount : 0;
    b.bytes = build_stream(info, frames).bytes;
    return b;
}

std::vector<int32_t> frames_of(const std::vector<int32_t>& signal,
                               const std::vector<size_t>& which) {
    std::vector<int32_t> out;
    for (size_t f : which) {
        const std::vector<int32_t> part = slice(signal, 2, f * kBlock, kBlock);
        out.insert(out.end(), part.begin(), part.end());
    }
    return left_justified(out, 16);
}

class flac_malformed : public testing::TestWithParam<malformed_case> {};

TEST_P(flac_malformed, frames_are_dropped_or_end_the_call) {
    const malformed_case& c = GetParam();
    const built b = build_with(c.edit);
    flacdec_ptr dec = open_memory(b.bytes);
    ASSERT_NE(dec, nullptr);
    for (const auto& call : c.calls) {
        EXPECT_EQ(read_s32(dec.get(), UINT64_MAX), frames_of(b.signal, call));
    }
    EXPECT_TRUE(read_s32(dec.get()).empty());
    // Seeks before the damaged frame land. Seeks past it land on the frame the headers number,
    // or, where the walk cannot pass a frame that does not decode, fail and keep the position.
    const std::vector<int32_t> expected = left_justified(b.signal, 16);
    ASSERT_TRUE(flacdec_seek_to_pcm_frame(dec.get(), kBlock + 5));
    EXPECT_EQ(read_s32(dec.get(), 10), slice(expected, 2, kBlock + 5, 10));
    for (uint64_t target : {5 * kBlock + 10, 3 * kBlock, 4 * kBlock + 1000, kBlock + 100}) {
        const uint64_t before = dec->currentPCMFrame;
        if (flacdec_seek_to_pcm_frame(dec.get(), target)) {
            EXPECT_EQ(read_s32(dec.get(), 10), slice(expected, 2, target, 10)) << target;
        } else {
            EXPECT_EQ(c.calls, kEndsTheCall) << target; // only undecodable frames stop a seek
            EXPECT_EQ(dec->currentPCMFrame, before) << target;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(frames, flac_malformed, testing::ValuesIn(malformed_cases()),
                         [](const auto& p) { return std::string(p.param.name); });

// Partition order 2 of a 16-sample block under a 4-tap predictor leaves partition 0 empty:
// decoding accepts the frame, walking over it refuses it. A walk (unknown length) cannot pass it
// and keeps the position; a search that decodes (known length) can.
TEST(flac_malformed_seek, frame_only_decoding_accepts) {
    for (const bool statesTotal : {false, true}) {
        SCOPED_TRACE(statesTotal);
        const std::vector<int32_t> signal = test_signal(16 * 40, 2, 16, 4);
        std::vector<frame_spec> frames = split_into_frames(signal, 2, {16}, false);
        subframe_spec s;
        s.type = subframe_type::lpc;
        s.order = 4;
        s.coefficients = {1, 0, 0, 0};
        s.residual.partitionOrder = 2;
        frames[3].subframes = {s, s};
        stream_info info;
        info.minBlockSize = 16;
        info.maxBlockSize = 16;
        info.totalPCMFrameCount = statesTotal ? signal.size() / 2 : 0;
        const std::vector<uint8_t> bytes = build_stream(info, frames).bytes;
        const std::vector<int32_t> expected = left_justified(signal, 16);
        flacdec_ptr dec = open_memory(bytes);
        ASSERT_NE(dec, nullptr);
        EXPECT_EQ(read_s32(dec.get()), expected);
        ASSERT_TRUE(flacdec_seek_to_pcm_frame(dec.get(), 20));
        EXPECT_EQ(read_s32(dec.get(), 3), slice(expected, 2, 20, 3));
        EXPECT_EQ(flacdec_seek_to_pcm_frame(dec.get(), 300), statesTotal);
        const uint64_t at = statesTotal ? 300 : 23;
        EXPECT_EQ(dec->currentPCMFrame, at);
        EXPECT_EQ(read_s32(dec.get(), 5), slice(expected, 2, at, 5));
    }
}

// Positions count from the source's first byte: ID3v2 tags before the stream (one with a footer)
// move the first frame and the seek table with them.
TEST(flac_malformed_seek, tags_before_the_stream_move_every_position) {
    const std::vector<int32_t> signal = test_signal(kBlock * 40, 2, 16, 5);
    const std::vector<frame_spec> frames = split_into_frames(signal, 2, {kBlock}, false);
    stream_info info;
    info.minBlockSize = kBlock;
    info.maxBlockSize = kBlock;
    info.totalPCMFrameCount = signal.size() / 2;
    const stream plain = build_stream(info, frames);
    std::vector<seek_point> points;
    for (size_t f = 0; f < frames.size(); f += 5)
        points.push_back({f * kBlock, plain.frameOffsets[f] - plain.firstFramePos, kBlock});
    std::vector<uint8_t> table = seektable_data(points);
    table.resize(table.size() + 2, 0xEE); // a size that is not a whole number of points
    stream s = build_stream(info, frames, {{3, table}});
    std::vector<uint8_t> bytes = id3v2_tag(100, true);
    const std::vector<uint8_t> second = id3v2_tag(7, false);
    bytes.insert(bytes.end(), second.begin(), second.end());
    bytes.insert(bytes.end(), s.bytes.begin(), s.bytes.end());

    flacdec_ptr dec = open_memory(bytes);
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(dec->seekpointCount, points.size());
    EXPECT_EQ(dec->firstFramePos, 120 + 17 + s.firstFramePos);
    const std::vector<int32_t> expected = left_justified(signal, 16);
    for (uint64_t target : {uint64_t{30000}, uint64_t{0}, uint64_t{12 * kBlock}, uint64_t{1}}) {
        ASSERT_TRUE(flacdec_seek_to_pcm_frame(dec.get(), target)) << target;
        EXPECT_EQ(read_s32(dec.get(), 2000), slice(expected, 2, target, 2000)) << target;
    }
}

} // namespace
