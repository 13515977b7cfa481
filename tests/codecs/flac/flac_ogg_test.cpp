// The Ogg layer on pages built by the tests: the logical byte stream is the bodies of the FLAC
// stream's good pages, whatever lies between them; damaged pages are passed over; the FLAC
// stream is found among other logical streams only on first pages.
#include "codecs/flac/flac_ogg.h"
#include "codecs/flac/flac_stream_writer.h"
#include "codecs/flac/flacdec_test_util.h"
#include "codecs/flac/ogg_page_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace flactest;

constexpr uint32_t kSerial = 0x1234;
constexpr uint32_t kForeign = 0x777;
constexpr unsigned kBlock = 1024;
constexpr size_t kFrames = 20000;

struct source_stream {
    stream_info info;
    std::vector<int32_t> signal;
    stream native;
};

source_stream make_stream(bool withComment) {
    source_stream s;
    s.info.totalPCMFrameCount = kFrames;
    s.info.minBlockSize = kBlock;
    s.info.maxBlockSize = kBlock;
    s.signal = test_signal(kFrames, 2, 16, 7);
    std::vector<metadata_spec> blocks;
    if (withComment) blocks.push_back({4, std::vector<uint8_t>(8, 0)});
    s.native = build_stream(s.info, split_into_frames(s.signal, 2, {kBlock}, false), blocks);
    return s;
}

// The signal without the given frames (as a decoder that drops them delivers it).
std::vector<int32_t> without_frames(const std::vector<int32_t>& signal,
                                    const std::vector<size_t>& dropped) {
    std::vector<int32_t> out;
    for (size_t f = 0; f * kBlock < kFrames; ++f) {
        if (std::find(dropped.begin(), dropped.end(), f) != dropped.end()) continue;
        const std::vector<int32_t> part = slice(signal, 2, f * kBlock, kBlock);
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

std::vector<uint8_t> foreign_page(uint8_t type, uint32_t sequence, std::vector<uint8_t> body) {
    ogg_page_spec page;
    page.headerType = type;
    page.serial = kForeign;
    page.sequence = sequence;
    for (size_t left = body.size();; left -= 255) {
        page.lacing.push_back(static_cast<uint8_t>(std::min<size_t>(left, 255)));
        if (left < 255) break;
    }
    page.body = std::move(body);
    return ogg_page(page);
}

// Bytes that look like the start of things without being a page: a broken capture pattern and
// a FLAC sync code.
const std::vector<uint8_t> kGarbage = {'O', 'g', 'g', 0, 'O', 'g', 0xFF, 0xF8, 0xC9, 'S', 0};

// Pages of the FLAC stream with every frame on its own page; the first frame is on page 1 (no
// comment) or 2 (with one).
using page_edit = std::function<std::vector<uint8_t>(std::vector<std::vector<uint8_t>>&)>;

struct ogg_case {
    const char* name;
    ogg_layout layout;
    bool withComment;
    page_edit edit;
    std::vector<size_t> droppedFrames;
};

std::vector<ogg_case> ogg_cases() {
    const page_edit plain = [](auto& pages) { return concat(pages); };
    return {
        {"one_packet_per_page", {}, true, plain, {}},
        {"streaminfo_last", {}, false, plain, {}},
        {"packets_across_pages", {255 * 3, false}, true, plain, {}},
        {"packed_pages", {255 * 40, true}, true, plain, {}},
        {"garbage_between_pages",
         {},
         true,
         [](auto& pages) {
             std::vector<uint8_t> out;
             for (const auto& p : pages) {
                 if (!out.empty()) out.insert(out.end(), kGarbage.begin(), kGarbage.end());
                 out.insert(out.end(), p.begin(), p.end());
             }
             out.insert(out.end(), kGarbage.begin(), kGarbage.end());
             return out;
         },
         {}},
        {"corrupt_checksum_drops_its_frame",
         {},
         true,
         [](auto& pages) {
             pages[2 + 5][40] ^= 0x01; // frame 5's page
             return concat(pages);
         },
         {5}},
        {"interleaved_foreign_stream",
         {},
         true,
         [](auto& pages) {
             // Another stream's first page leads; its data pages, between every FLAC page, carry
             // a capture pattern and a frame sync code in their bodies.
             std::vector<std::vector<uint8_t>> out = {
                 foreign_page(kOggFirst, 0, std::vector<uint8_t>(30, 'v'))};
             uint32_t sequence = 1;
             for (const auto& p : pages) {
                 out.push_back(p);
                 std::vector<uint8_t> body(300, 0x55);
                 std::copy(kGarbage.begin(), kGarbage.end(), body.begin() + 10);
                 const uint8_t capture[] = {'O', 'g', 'g', 'S', 0, 0};
                 std::copy(capture, capture + 6, body.begin() + 100);
                 out.push_back(foreign_page(0, sequence++, body));
             }
             return concat(out);
         },
         {}},
        {"foreign_51_byte_first_page",
         {},
         true,
         [](auto& pages) {
             std::vector<uint8_t> body(51, 0);
             body[0] = 0x7F; // the mapping's packet type, but not "FLAC"
             std::vector<std::vector<uint8_t>> out = {foreign_page(kOggFirst, 0, body)};
             out.insert(out.end(), pages.begin(), pages.end());
             return concat(out);
         },
         {}},
    };
}

class flac_ogg : public testing::TestWithParam<ogg_case> {};

TEST_P(flac_ogg, decodes_the_frames_of_good_pages) {
    const ogg_case& c = GetParam();
    const source_stream s = make_stream(c.withComment);
    auto pages = ogg_pages(kSerial, ogg_flac_packets(s.native), c.layout);
    const std::vector<uint8_t> bytes = c.edit(pages);
    flacdec_ptr dec = open_memory(bytes);
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(dec->container, flacdec_container_ogg);
    EXPECT_EQ(dec->channels, 2);
    EXPECT_EQ(dec->totalPCMFrameCount, kFrames);
    EXPECT_EQ(dec->seekpointCount, 0u);
    const std::vector<int32_t> expected =
        left_justified(without_frames(s.signal, c.droppedFrames), 16);
    EXPECT_EQ(read_s32(dec.get()), expected);
    // Back to the first frame, which the metadata scan located exactly.
    ASSERT_TRUE(flacdec_seek_to_pcm_frame(dec.get(), 0));
    EXPECT_EQ(read_s32(dec.get(), 3000), slice(expected, 2, 0, 3000));
}

INSTANTIATE_TEST_SUITE_P(pages, flac_ogg, testing::ValuesIn(ogg_cases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(flac_ogg, opens_only_where_the_flac_first_page_comes_before_any_other_page) {
    const source_stream s = make_stream(true);
    auto pages = ogg_pages(kSerial, ogg_flac_packets(s.native));
    struct {
        const char* name;
        std::function<std::vector<uint8_t>()> bytes;
    } cases[] = {
        {"after_a_data_page",
         [&] {
             std::vector<std::vector<uint8_t>> out = {foreign_page(kOggFirst, 0, {1, 2, 3}),
                                                      foreign_page(0, 1, {4, 5, 6})};
             out.insert(out.end(), pages.begin(), pages.end());
             return concat(out);
         }},
        {"damaged_identification_page",
         [&] {
             auto copy = pages;
             copy[0][30] ^= 0x40; // inside STREAMINFO
             return concat(copy);
         }},
        {"mapping_version_2",
         [&] {
             auto packets = ogg_flac_packets(s.native);
             packets[0].data[5] = 2;
             return concat(ogg_pages(kSerial, packets));
         }},
        {"cut_inside_the_first_page",
         [&] { return std::vector<uint8_t>(pages[0].begin(), pages[0].begin() + 40); }},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> bytes = c.bytes();
        EXPECT_EQ(open_memory(bytes), nullptr) << c.name;
    }
}

// The byte source itself: reads of any size return the page bodies in order, and a seek from
// the start counts logical bytes from the identification packet.
TEST(flac_ogg, logical_byte_stream_is_the_bodies_of_the_stream_pages) {
    std::vector<ogg_packet> packets;
    std::vector<uint8_t> logical;
    for (int p = 0; p < 40; ++p) {
        std::vector<uint8_t> data(static_cast<size_t>(p * 97 % 700 + (p == 0 ? 51 : 1)));
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(p * 31 + static_cast<int>(i));
        logical.insert(logical.end(), data.begin(), data.end());
        packets.push_back({data, p});
    }
    auto pages = ogg_pages(kSerial, packets, {255 * 2, true});
    std::vector<std::vector<uint8_t>> mixed;
    for (size_t i = 0; i < pages.size(); ++i) {
        mixed.push_back(pages[i]);
        if (i % 3 == 0)
            mixed.push_back(foreign_page(0, static_cast<uint32_t>(i), {'O', 'g', 'g', 'S'}));
        if (i % 4 == 1) mixed.push_back(kGarbage);
    }
    const std::vector<uint8_t> physical = concat(mixed);

    flacdec_memory_stream memory{physical.data(), physical.size(), 0};
    auto state = std::make_unique<flacdec_oggbs>();
    state->source = {flacdec__on_read_memory, flacdec__on_seek_memory, &memory};
    state->serialNumber = kSerial;
    state->firstBytePos = 0;
    std::vector<uint8_t> got;
    for (size_t chunk = 1; got.size() < logical.size(); chunk = chunk * 3 % 1031 + 1) {
        std::vector<uint8_t> part(chunk);
        const size_t n = flacdec__on_read_ogg(state.get(), part.data(), chunk);
        got.insert(got.end(), part.begin(), part.begin() + static_cast<ptrdiff_t>(n));
        if (n < chunk) break;
    }
    EXPECT_EQ(got, logical);
    uint8_t extra;
    EXPECT_EQ(flacdec__on_read_ogg(state.get(), &extra, 1), 0u); // the end

    for (const size_t offset :
         {size_t{0}, size_t{1}, size_t{50}, size_t{51}, size_t{5000}, logical.size() - 1}) {
        ASSERT_TRUE(flacdec__on_seek_ogg(state.get(), static_cast<int32_t>(offset),
                                         flacdec_seek_origin_start))
            << offset;
        uint8_t byte = 0;
        ASSERT_EQ(flacdec__on_read_ogg(state.get(), &byte, 1), 1u) << offset;
        EXPECT_EQ(byte, logical[offset]) << offset;
    }
    EXPECT_FALSE(flacdec__on_seek_ogg(state.get(), static_cast<int32_t>(logical.size() + 1),
                                      flacdec_seek_origin_start));
}

} // namespace
