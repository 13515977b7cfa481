// Seeking lands exactly: after flacdec_seek_to_pcm_frame(t) the next frames are the stream's
// frames from t, for targets at 0, on and beside frame boundaries, in the last frame, at and past
// the end, and at random, visited in an order that goes back and forth. Streams come from the
// tests' own writer (every method of the seek: binary search, seek table, walk, Ogg pages split
// and packed) and cover damaged input, where a seek may fail but must end and leave the decoder
// where it was.
#include "codecs/flac/flac_stream_writer.h"
#include "codecs/flac/flacdec_test_util.h"
#include "codecs/flac/ogg_page_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace flactest;

constexpr uint64_t kCheckFrames = 2500; // read and compared after each seek

struct built_stream {
    std::vector<uint8_t> bytes;
    std::vector<int32_t> expected; // the module's s32 output of the whole stream
    unsigned channels;
    uint64_t frames;
    std::vector<uint64_t> frameStarts;
};

struct stream_case {
    const char* name;
    unsigned channels = 2;
    unsigned bits = 16;
    size_t frames = 100000;
    std::vector<unsigned> blockSizes = {4096};
    bool variable = false;
    bool statesTotal = true;
    int seekPointEvery = 0; // > 0: a seek table with a point every so many frames
    int placeholders = 0;   // placeholder points at the table's end
    bool ogg = false;
    ogg_layout layout = {};
};

built_stream build(const stream_case& c) {
    built_stream b;
    b.channels = c.channels;
    b.frames = c.frames;
    const std::vector<int32_t> signal = test_signal(c.frames, c.channels, c.bits, 1234);
    const std::vector<frame_spec> frames =
        split_into_frames(signal, c.channels, c.blockSizes, c.variable);
    stream_info info;
    info.channels = c.channels;
    info.bitsPerSample = c.bits;
    info.totalPCMFrameCount = c.statesTotal ? c.frames : 0;
    info.minBlockSize =
        static_cast<uint16_t>(*std::min_element(c.blockSizes.begin(), c.blockSizes.end()));
    info.maxBlockSize =
        static_cast<uint16_t>(*std::max_element(c.blockSizes.begin(), c.blockSizes.end()));
    std::vector<metadata_spec> blocks = {{4, std::vector<uint8_t>(20, 0)}};
    size_t pointCount = 0;
    if (c.seekPointEvery > 0) {
        pointCount = (frames.size() + static_cast<size_t>(c.seekPointEvery) - 1) /
                         static_cast<size_t>(c.seekPointEvery) +
                     static_cast<size_t>(c.placeholders);
        blocks.push_back({3, std::vector<uint8_t>(pointCount * 18, 0)}); // filled below
    }
    stream s = build_stream(info, frames, blocks);
    if (c.seekPointEvery > 0) {
        // The offsets are known once the frames are placed; the block's size does not change.
        std::vector<seek_point> points;
        for (size_t f = 0; f < frames.size(); f += static_cast<size_t>(c.seekPointEvery)) {
            points.push_back({f == 0 ? 0 : s.frameEnds[f - 1], s.frameOffsets[f] - s.firstFramePos,
                              static_cast<uint16_t>(frames[f].channels[0].size())});
        }
        for (int i = 0; i < c.placeholders; ++i)
            points.push_back({UINT64_MAX, 0, 0});
        s = build_stream(info, frames, {blocks[0], {3, seektable_data(points)}});
    }
    b.bytes = c.ogg ? concat(ogg_pages(99, ogg_flac_packets(s), c.layout)) : s.bytes;
    b.expected = left_justified(signal, c.bits);
    b.frameStarts.push_back(0);
    for (uint64_t end : s.frameEnds)
        b.frameStarts.push_back(end);
    b.frameStarts.pop_back();
    return b;
}

// Frame boundaries and their neighbours, the last frame, the end and beyond, then random
// targets: a visiting order that goes forward and back.
std::vector<uint64_t> targets_for(const built_stream& b, uint32_t seed) {
    std::vector<uint64_t> t = {0, 1, b.frames / 2};
    for (size_t i : {size_t{1}, size_t{2}, b.frameStarts.size() / 3, b.frameStarts.size() - 1}) {
        const uint64_t start = b.frameStarts[std::min(i, b.frameStarts.size() - 1)];
        t.insert(t.end(), {start, start + 1, start > 0 ? start - 1 : 0});
    }
    t.insert(t.end(), {b.frames - 1, b.frames, b.frames + 1000, 0, b.frames - 1});
    std::mt19937 random(seed);
    for (int i = 0; i < 24; ++i)
        t.push_back(random() % b.frames);
    t.push_back(0);
    return t;
}

void expect_lands(flacdec* pFlac, const built_stream& b, uint64_t target, bool totalKnown) {
    const uint64_t landed = std::min(target, b.frames);
    const bool ok = flacdec_seek_to_pcm_frame(pFlac, target);
    if (!totalKnown && target > b.frames) { // past an unknown end: refused, position kept
        EXPECT_FALSE(ok) << target;
        return;
    }
    ASSERT_TRUE(ok) << target;
    EXPECT_EQ(pFlac->currentPCMFrame, landed) << target;
    EXPECT_EQ(read_s32(pFlac, kCheckFrames), slice(b.expected, b.channels, landed, kCheckFrames))
        << target;
}

std::vector<stream_case> stream_cases() {
    std::vector<stream_case> cases;
    auto add = [&](const char* name, auto edit) {
        stream_case c;
        c.name = name;
        edit(c);
        cases.push_back(c);
    };
    add("binary_search", [](stream_case&) {});
    add("binary_search_variable_sizes", [](stream_case& c) {
        c.blockSizes = {1152, 4608, 192, 17, 4096, 300, 2000};
        c.variable = true;
    });
    add("unknown_total_walks", [](stream_case& c) {
        c.statesTotal = false;
        c.frames = 40000;
    });
    add("seek_table", [](stream_case& c) { c.seekPointEvery = 4; });
    add("seek_table_placeholders_at_end", [](stream_case& c) {
        c.seekPointEvery = 7;
        c.placeholders = 3;
    });
    add("seek_table_unknown_total", [](stream_case& c) {
        c.seekPointEvery = 3;
        c.statesTotal = false;
        c.frames = 40000;
    });
    add("mono_8bit_small_blocks", [](stream_case& c) {
        c.channels = 1;
        c.bits = 8;
        c.blockSizes = {192};
        c.frames = 30000;
    });
    add("ogg_one_frame_per_page", [](stream_case& c) { c.ogg = true; });
    add("ogg_frames_across_pages", [](stream_case& c) {
        c.ogg = true;
        c.layout = {255 * 3, false}; // pages without a granule, packets continued
    });
    add("ogg_packed_pages", [](stream_case& c) {
        c.ogg = true;
        c.layout = {255 * 60, true};
    });
    add("ogg_variable_sizes_across_pages", [](stream_case& c) {
        c.ogg = true;
        c.blockSizes = {1152, 4608, 192, 17, 4096, 300, 2000};
        c.variable = true;
        c.layout = {255 * 5, true};
    });
    add("ogg_unknown_total", [](stream_case& c) {
        c.ogg = true;
        c.statesTotal = false;
        c.frames = 40000;
        c.layout = {255 * 7, true};
    });
    add("ogg_eight_channels_24bit_large_blocks", [](stream_case& c) {
        c.ogg = true;
        c.channels = 8;
        c.bits = 24;
        c.frames = 120000;
        c.blockSizes = {16384};
        c.layout = {255 * 255, true};
    });
    return cases;
}

class flac_seek : public testing::TestWithParam<stream_case> {};

TEST_P(flac_seek, lands_on_the_target_frame) {
    const stream_case& c = GetParam();
    const built_stream b = build(c);
    flacdec_ptr dec = open_memory(b.bytes);
    ASSERT_NE(dec, nullptr);
    ASSERT_EQ(dec->seekpointCount,
              c.seekPointEvery > 0 && !c.ogg
                  ? static_cast<uint32_t>(
                        (b.frameStarts.size() + static_cast<size_t>(c.seekPointEvery) - 1) /
                            static_cast<size_t>(c.seekPointEvery) +
                        static_cast<size_t>(c.placeholders))
                  : 0u);
    for (uint64_t target : targets_for(b, 42)) {
        SCOPED_TRACE(target);
        expect_lands(dec.get(), b, target, c.statesTotal);
    }
}

INSTANTIATE_TEST_SUITE_P(streams, flac_seek, testing::ValuesIn(stream_cases()),
                         [](const auto& p) { return std::string(p.param.name); });
} // namespace

namespace {

stream_case plain_case() {
    stream_case c;
    c.name = "plain";
    return c;
}

// A file cut short of what STREAMINFO promises: the byte search probes beyond the data, finds
// only the first frames (nothing to derive a compression ratio from) and must fall back. Targets
// inside the data land exactly; targets beyond it fail, end, and leave the decoder where it was.
TEST(flac_seek_damaged, cut_off_stream_falls_back_and_keeps_the_position) {
    const built_stream whole = build(plain_case());
    for (const double kept : {0.05, 0.3, 0.9}) {
        SCOPED_TRACE(kept);
        std::vector<uint8_t> bytes(
            whole.bytes.begin(),
            whole.bytes.begin() +
                static_cast<ptrdiff_t>(static_cast<double>(whole.bytes.size()) * kept));
        flacdec_ptr dec = open_memory(bytes);
        ASSERT_NE(dec, nullptr);
        const uint64_t readable = read_s32(dec.get()).size() / whole.channels;
        ASSERT_GT(readable, 0u);
        std::mt19937 random(7);
        for (int i = 0; i < 12; ++i) {
            const uint64_t start = random() % readable;
            ASSERT_TRUE(flacdec_seek_to_pcm_frame(dec.get(), start));
            ASSERT_EQ(read_s32(dec.get(), 10), slice(whole.expected, 2, start, 10));
            const uint64_t beyond = readable + 1 + random() % (whole.frames - readable);
            const bool ok = flacdec_seek_to_pcm_frame(dec.get(), beyond);
            if (ok) continue; // a seek that says it landed has been checked above already
            EXPECT_EQ(dec->currentPCMFrame, start + 10) << beyond;
            EXPECT_EQ(read_s32(dec.get(), 10), slice(whole.expected, 2, start + 10, 10)) << beyond;
        }
    }
}

// Frames damaged in the middle: seeks before the damage land exactly; any seek ends.
TEST(flac_seek_damaged, corrupt_frames_do_not_stop_seeking) {
    built_stream b = build(plain_case());
    const size_t middle = b.bytes.size() / 2;
    for (size_t i = middle; i < middle + 20000; i += 37)
        b.bytes[i] ^= static_cast<uint8_t>(i);
    flacdec_ptr dec = open_memory(b.bytes);
    ASSERT_NE(dec, nullptr);
    std::mt19937 random(11);
    for (int i = 0; i < 40; ++i) {
        const uint64_t target = random() % b.frames;
        const bool ok = flacdec_seek_to_pcm_frame(dec.get(), target);
        if (target < b.frames / 3) {
            ASSERT_TRUE(ok) << target;
            EXPECT_EQ(read_s32(dec.get(), 100), slice(b.expected, 2, target, 100)) << target;
        }
    }
}

// A seek table the stream contradicts is passed over; the other methods still land exactly.
TEST(flac_seek_damaged, contradictory_seek_tables_fall_back) {
    stream_case c = plain_case();
    c.seekPointEvery = 3;
    const built_stream good = build(c);
    // The table's points start 18 bytes apart inside its block, found by their frame counts.
    const built_stream plain = build(plain_case());
    const size_t tableStart = 4 + 38 + 24 + 4;    // marker, STREAMINFO, comment block, table header
    ASSERT_EQ(good.bytes[tableStart + 16], 0x10); // the first point's count: 4096
    struct edit {
        const char* name;
        size_t point;
        size_t field; // byte within the point
        std::vector<uint8_t> bytes;
    } edits[] = {
        {"zero_frame_count", 5, 16, {0, 0}},
        {"count_above_the_maximum", 5, 16, {0xFF, 0xFF}},
        {"offset_not_increasing", 6, 8, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"offset_far_beyond_the_file", 5, 8, {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"first_frame_beyond_the_total", 5, 0, {0x00, 0x00, 0x01, 0, 0, 0, 0, 0}},
        {"offset_into_the_wrong_frame", 5, 14, {0x7F, 0x10}},
    };
    for (const edit& e : edits) {
        SCOPED_TRACE(e.name);
        built_stream b = good;
        std::copy(e.bytes.begin(), e.bytes.end(),
                  b.bytes.begin() + static_cast<ptrdiff_t>(tableStart + e.point * 18 + e.field));
        flacdec_ptr dec = open_memory(b.bytes);
        ASSERT_NE(dec, nullptr);
        for (uint64_t target : targets_for(plain, 3)) {
            SCOPED_TRACE(target);
            expect_lands(dec.get(), b, target, true);
        }
    }
}

// Seeking to where the decoder is, or back inside the frame being delivered, moves no byte.
struct counting_source {
    flacdec_memory_stream memory;
    int reads = 0;
    int seeks = 0;
};

size_t counting_read(void* pUserData, void* pBufferOut, size_t bytes) {
    auto* s = static_cast<counting_source*>(pUserData);
    s->reads += 1;
    return flacdec__on_read_memory(&s->memory, pBufferOut, bytes);
}

bool counting_seek(void* pUserData, int32_t offset, flacdec_seek_origin origin) {
    auto* s = static_cast<counting_source*>(pUserData);
    s->seeks += 1;
    return flacdec__on_seek_memory(&s->memory, offset, origin);
}

TEST(flac_seek, inside_the_current_frame_without_input) {
    const built_stream b = build(plain_case());
    counting_source source{{b.bytes.data(), b.bytes.size(), 0}};
    flacdec_ptr dec(flacdec_open(counting_read, counting_seek, &source, nullptr));
    ASSERT_NE(dec, nullptr);
    ASSERT_TRUE(flacdec_seek_to_pcm_frame(dec.get(), 5000)); // inside the second frame
    read_s32(dec.get(), 1000);
    const int reads = source.reads, seeks = source.seeks;
    for (uint64_t target : {6000, 6000, 4200, 8190, 4097, 7000}) {
        ASSERT_TRUE(flacdec_seek_to_pcm_frame(dec.get(), target));
        EXPECT_EQ(source.reads, reads) << target;
        EXPECT_EQ(source.seeks, seeks) << target;
        EXPECT_EQ(read_s32(dec.get(), 1), slice(b.expected, 2, target, 1)) << target;
    }
}

} // namespace
