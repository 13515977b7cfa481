// The FLAC module on hand-built streams (limits, malformed layouts, extreme widths) and on
// damaged reference streams (flipped bits, truncation at every byte).
#include "codecs/flac/flac.h"
#include "codecs/flac/flac_stream_writer.h"
#include "support/byte_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#ifndef _WIN32
#include "codecs/flac/flac_tool.h"

#include <regex>
#endif

namespace {

using flactest::bit_writer;
using flactest::hand_frame;
using flactest::put_subframe_header;
using flactest::stream_header;

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The s32 reads of a whole stream: each read call's count, and the samples.
struct decoded {
    std::vector<uint64_t> reads;
    std::vector<int32_t> samples;
};

decoded decode(const std::vector<uint8_t>& bytes, uint64_t framesPerRead = 1000) {
    decoded d;
    flacdec* pFlac = flacdec_open_memory(bytes.data(), bytes.size(), nullptr);
    if (pFlac == nullptr) return d;
    std::vector<int32_t> buffer(framesPerRead * pFlac->channels);
    // Bounded: a decoder that loops forever fails here instead of hanging.
    for (int call = 0; call < 64; ++call) {
        const uint64_t n = flacdec_read_pcm_frames_s32(pFlac, framesPerRead, buffer.data());
        d.reads.push_back(n);
        d.samples.insert(d.samples.end(), buffer.begin(),
                         buffer.begin() + static_cast<ptrdiff_t>(n * pFlac->channels));
        if (n == 0 && call > 0 && d.reads[d.reads.size() - 2] == 0) break;
    }
    flacdec_close(pFlac);
    while (!d.reads.empty() && d.reads.back() == 0)
        d.reads.pop_back();
    return d;
}

std::vector<int32_t> top(std::vector<int64_t> values, uint32_t bits) {
    std::vector<int32_t> out;
    for (int64_t v : values)
        out.push_back(static_cast<int32_t>(static_cast<uint32_t>(v) << (32 - bits)));
    return out;
}

// A CONSTANT subframe.
void constant(bit_writer& w, int64_t value, uint32_t bits, uint32_t wasted = 0) {
    put_subframe_header(w, 0, wasted);
    w.put_signed(value, bits - wasted);
}

void verbatim(bit_writer& w, const std::vector<int64_t>& values, uint32_t bits) {
    put_subframe_header(w, 1, 0);
    for (int64_t v : values)
        w.put_signed(v, bits);
}

std::vector<uint8_t> constant_frame(uint32_t number, uint32_t blockSize, int64_t value) {
    return hand_frame(blockSize, 0, 0, number, [&](bit_writer& w) { constant(w, value, 16); });
}

struct synthetic_case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> reads;  // the frames each read call delivers (1000 asked each time)
    std::vector<int32_t> samples; // s32, interleaved
};

void PrintTo(const synthetic_case& c, std::ostream* os) {
    *os << c.name;
}

std::vector<synthetic_case> synthetic_cases() {
    std::vector<synthetic_case> cases;
    const std::vector<uint8_t> mono16 =
        stream_header({.channels = 1, .bitsPerSample = 16, .minBlockSize = 16, .maxBlockSize = 64});

    {
        // LPC order 8 with coefficients of 16383 over samples of 30000: the sum needs 32 bits
        // and more, so an escape partition (raw residuals) predicts in 64-bit arithmetic.
        const int64_t sample = 30000;
        const int64_t predicted = (8 * 16383 * sample) >> 15;
        auto body = [&](bit_writer& w) {
            put_subframe_header(w, 31 + 8, 0);
            for (int i = 0; i < 8; ++i)
                w.put_signed(sample, 16);
            w.put(14, 4); // precision 15
            w.put(15, 5); // shift
            for (int i = 0; i < 8; ++i)
                w.put_signed(16383, 15);
            w.put(0, 2);  // 4-bit parameters
            w.put(0, 4);  // one partition
            w.put(15, 4); // escape
            w.put(20, 5);
            for (int i = 8; i < 32; ++i)
                w.put_signed(sample - predicted, 20);
        };
        cases.push_back({"escape_partition_sums_in_64_bits",
                         concat({mono16, hand_frame(32, 0, 0, 0, body)}),
                         {32},
                         top(std::vector<int64_t>(32, sample), 16)});
    }
    {
        // A predictor longer than its block fails the frame (nothing is written past the block),
        // the read ends early, and the next read goes on with the following frame.
        auto longPredictor = [](bit_writer& w) {
            put_subframe_header(w, 31 + 8, 0);
            for (int i = 0; i < 8; ++i)
                w.put_signed(1, 16);
            w.put(14, 4);
            w.put(0, 5);
            for (int i = 0; i < 8; ++i)
                w.put_signed(1, 15);
            w.put(0, 2);
            w.put(0, 4);
            w.put(0, 4);
        };
        std::vector<int32_t> expected = top(std::vector<int64_t>(16, 5), 16);
        const std::vector<int32_t> second = top(std::vector<int64_t>(16, -7), 16);
        expected.insert(expected.end(), second.begin(), second.end());
        cases.push_back({"predictor_longer_than_block",
                         concat({mono16, constant_frame(0, 16, 5),
                                 hand_frame(4, 0, 0, 1, longPredictor), constant_frame(2, 16, -7)}),
                         {16, 16},
                         expected});
    }
    {
        // 65536 frames in a block (the 16-bit field's largest value) exceeds the maximum of
        // 65535 and is refused, rather than read as a block of 0: that read ends with nothing,
        // the next one delivers the following frame.
        std::vector<int32_t> expected = top(std::vector<int64_t>(16, 3), 16);
        cases.push_back(
            {"block_of_65536_refused",
             concat({stream_header({.channels = 1,
                                    .bitsPerSample = 16,
                                    .minBlockSize = 16,
                                    .maxBlockSize = 65535}),
                     hand_frame(65536, 0, 0, 0, [](bit_writer& w) { constant(w, 9, 16); }),
                     constant_frame(1, 16, 3)}),
             {0, 16},
             expected});
    }
    {
        // A side channel whose 17 bits are 16 wasted ones and one stored bit: the shift to the
        // top of 32 bits is 32 and leaves nothing, so right equals left.
        auto body = [](bit_writer& w) {
            constant(w, 1000, 16);
            constant(w, -1, 17, 16);
        };
        std::vector<int32_t> expected;
        for (int i = 0; i < 16; ++i) {
            expected.push_back(1000 << 16);
            expected.push_back(1000 << 16);
        }
        cases.push_back({"side_channel_wasted_shift_of_32",
                         concat({stream_header({.channels = 2,
                                                .bitsPerSample = 16,
                                                .minBlockSize = 16,
                                                .maxBlockSize = 16,
                                                .totalPCMFrameCount = 16}),
                                 hand_frame(16, 8, 0, 0, body)}),
                         {16},
                         expected});
    }
    {
        // 17 samples in two partitions of 8: the last sample is never written and reads as the
        // zero the sample area was cleared to.
        auto body = [](bit_writer& w) {
            put_subframe_header(w, 8, 0); // FIXED order 0
            w.put(0, 2);
            w.put(1, 4);
            for (int p = 0; p < 2; ++p) {
                w.put(3, 4);
                for (int i = 0; i < 8; ++i)
                    w.put_rice(5, 3);
            }
        };
        std::vector<int64_t> values(16, 5);
        values.push_back(0);
        cases.push_back({"unwritten_sample_reads_zero",
                         concat({mono16, hand_frame(17, 0, 0, 0, body)}),
                         {17},
                         top(values, 16)});
    }
    {
        // Rice codes whose runs of zeros span several 64-bit words, and an escape partition of
        // raw size 0 (zero residuals, no bits).
        const std::vector<int64_t> residuals = {200, -150, 0, 1, -1, 255, -256, 7};
        auto body = [&](bit_writer& w) {
            put_subframe_header(w, 8 + 1, 0); // FIXED order 1
            w.put_signed(7, 16);
            w.put(0, 2);
            w.put(1, 4); // two partitions of 8
            w.put(15, 4);
            w.put(0, 5); // escape, raw size 0: seven zero residuals
            w.put(0, 4); // parameter 0: long unary runs
            for (int64_t r : residuals)
                w.put_rice(r, 0);
        };
        std::vector<int64_t> values(8, 7);
        int64_t s = 7;
        for (int64_t r : residuals)
            values.push_back(s += r);
        cases.push_back({"long_unary_runs_and_empty_escape",
                         concat({mono16, hand_frame(16, 0, 0, 0, body)}),
                         {16},
                         top(values, 16)});
    }
    {
        // Partition order 2 over 16 samples with LPC order 4: partition 0 holds no residual.
        auto body = [](bit_writer& w) {
            put_subframe_header(w, 31 + 4, 0);
            for (int v : {1, 2, 3, 4})
                w.put_signed(v, 16);
            w.put(3, 4); // precision 4
            w.put(1, 5); // shift 1
            for (int c : {2, 0, 0, 0})
                w.put_signed(c, 4);
            w.put(0, 2);
            w.put(2, 4);
            w.put(0, 4); // partition 0: no residuals
            for (int p = 1; p < 4; ++p) {
                w.put(1, 4);
                for (int i = 0; i < 4; ++i)
                    w.put_rice(1, 1);
            }
        };
        std::vector<int64_t> values = {1, 2, 3, 4};
        for (int i = 4; i < 16; ++i)
            values.push_back(1 + ((2 * values.back()) >> 1));
        cases.push_back({"empty_first_partition",
                         concat({mono16, hand_frame(16, 0, 0, 0, body)}),
                         {16},
                         top(values, 16)});
    }
    {
        // Sample-size code 7 is 32 bits; the side channel of 32-bit stereo has 33.
        const int64_t lo = std::numeric_limits<int32_t>::min();
        const int64_t hi = std::numeric_limits<int32_t>::max();
        const std::vector<int64_t> left = {hi, lo, 0, -1};
        const std::vector<int64_t> right = {lo, hi, -1, 0};
        std::vector<int64_t> side, mid;
        for (size_t i = 0; i < 4; ++i) {
            side.push_back(left[i] - right[i]);
            mid.push_back((left[i] + right[i]) >> 1);
        }
        std::vector<int32_t> expected;
        for (size_t i = 0; i < 4; ++i) {
            expected.push_back(static_cast<int32_t>(left[i]));
            expected.push_back(static_cast<int32_t>(right[i]));
        }
        const std::vector<uint8_t> stereo32 = stream_header(
            {.channels = 2, .bitsPerSample = 32, .minBlockSize = 16, .maxBlockSize = 16});
        cases.push_back({"bits32_left_side",
                         concat({stereo32, hand_frame(4, 8, 7, 0,
                                                      [&](bit_writer& w) {
                                                          verbatim(w, left, 32);
                                                          verbatim(w, side, 33);
                                                      })}),
                         {4},
                         expected});
        cases.push_back({"bits32_right_side",
                         concat({stereo32, hand_frame(4, 9, 7, 0,
                                                      [&](bit_writer& w) {
                                                          verbatim(w, side, 33);
                                                          verbatim(w, right, 32);
                                                      })}),
                         {4},
                         expected});
        cases.push_back({"bits32_mid_side",
                         concat({stereo32, hand_frame(4, 10, 7, 0,
                                                      [&](bit_writer& w) {
                                                          verbatim(w, mid, 32);
                                                          verbatim(w, side, 33);
                                                      })}),
                         {4},
                         expected});
    }
    {
        // A mono frame in a stereo stream is refused; the stereo frame after it decodes.
        std::vector<int32_t> expected;
        for (int i = 0; i < 16; ++i) {
            expected.push_back(4 << 16);
            expected.push_back(-4 * 65536);
        }
        cases.push_back(
            {"channel_count_mismatch",
             concat(
                 {stream_header(
                      {.channels = 2, .bitsPerSample = 16, .minBlockSize = 16, .maxBlockSize = 16}),
                  constant_frame(0, 16, 1),
                  hand_frame(16, 1, 0, 1,
                             [](bit_writer& w) {
                                 constant(w, 4, 16);
                                 constant(w, -4, 16);
                             })}),
             {0, 16},
             expected});
    }
    return cases;
}

class FlacSynthetic : public ::testing::TestWithParam<synthetic_case> {};

TEST_P(FlacSynthetic, DecodesAsSpecified) {
    const synthetic_case& c = GetParam();
    const decoded d = decode(c.bytes);
    EXPECT_EQ(d.reads, c.reads);
    EXPECT_EQ(d.samples, c.samples);
}

INSTANTIATE_TEST_SUITE_P(Streams, FlacSynthetic, ::testing::ValuesIn(synthetic_cases()),
                         [](const ::testing::TestParamInfo<synthetic_case>& param) {
                             return std::string(param.param.name);
                         });

TEST(FlacOpen, RefusesAMaximumBlockSizeBelowSixteen) {
    for (uint32_t maxBlock : {0u, 1u, 15u, 16u}) {
        const std::vector<uint8_t> bytes =
            concat({stream_header({.channels = 1,
                                   .bitsPerSample = 16,
                                   .minBlockSize = static_cast<uint16_t>(maxBlock),
                                   .maxBlockSize = static_cast<uint16_t>(maxBlock)}),
                    constant_frame(0, 16, 1)});
        flacdec* pFlac = flacdec_open_memory(bytes.data(), bytes.size(), nullptr);
        EXPECT_EQ(pFlac != nullptr, maxBlock >= 16) << maxBlock;
        flacdec_close(pFlac);
    }
}

TEST(FlacSkip, RefusesAnEmptyFirstPartitionThatDecodingAccepts) {
    auto body = [](bit_writer& w) {
        put_subframe_header(w, 8 + 4, 0); // FIXED order 4
        for (int v : {1, 2, 3, 4})
            w.put_signed(v, 16);
        w.put(0, 2);
        w.put(2, 4);
        w.put(0, 4);
        for (int p = 1; p < 4; ++p) {
            w.put(0, 4);
            for (int i = 0; i < 4; ++i)
                w.put_rice(0, 0);
        }
    };
    const std::vector<uint8_t> bytes = concat({stream_header({.channels = 1,
                                                              .bitsPerSample = 16,
                                                              .minBlockSize = 16,
                                                              .maxBlockSize = 16,
                                                              .totalPCMFrameCount = 16}),
                                               hand_frame(16, 0, 0, 0, body)});
    flacdec* pFlac = flacdec_open_memory(bytes.data(), bytes.size(), nullptr);
    ASSERT_NE(pFlac, nullptr);
    ASSERT_TRUE(flacdec_read_next_frame_header(pFlac));
    EXPECT_EQ(flacdec_skip_frame(pFlac), FLACDEC_ERROR);
    flacdec_close(pFlac);
    const decoded d = decode(bytes);
    EXPECT_EQ(d.reads, std::vector<uint64_t>{16});
}

// The coded frame number: lead bytes give the length; 0xFE has six continuation bytes and no
// payload bits, 0xFF and continuation bytes in lead position are refused.
TEST(FlacBitReader, ReadsCodedNumbers) {
    struct row {
        std::vector<uint8_t> bytes;
        flacdec_result result;
        uint64_t number;
    };
    const row rows[] = {
        {{0x7F}, FLACDEC_SUCCESS, 0x7F},
        {{0xC2, 0x80}, FLACDEC_SUCCESS, 0x80},
        {{0xE0, 0xA0, 0x80}, FLACDEC_SUCCESS, 0x800},
        {{0xFE, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, FLACDEC_SUCCESS, 0xFFFFFFFFFull},
        {{0xFE, 0x81, 0x80, 0x80, 0x80, 0x80, 0x80}, FLACDEC_SUCCESS, uint64_t{1} << 30},
        {{0xFF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, FLACDEC_CRC_MISMATCH, 0},
        {{0x80}, FLACDEC_CRC_MISMATCH, 0},
        {{0xC2}, FLACDEC_AT_END, 0},
    };
    for (const row& r : rows) {
        flacdec_memory_stream stream{r.bytes.data(), r.bytes.size(), 0};
        flacdec_bs bs;
        flacdec_bs_init(&bs, flacdec__on_read_memory, flacdec__on_seek_memory, &stream);
        uint64_t number = 99;
        uint8_t crc = 0;
        EXPECT_EQ(flacdec_bs_read_coded_number(&bs, &number, &crc), r.result) << int{r.bytes[0]};
        EXPECT_EQ(number, r.number) << int{r.bytes[0]};
        if (r.result == FLACDEC_SUCCESS) {
            EXPECT_EQ(crc, flactest::crc8(r.bytes.data(), r.bytes.size()));
        }
    }
}

// Metadata: minimum block lengths, the seek table's size, and where the first frame starts.
TEST(FlacOpen, ScansMetadataBlocks) {
    auto with_block = [](uint32_t type, uint32_t length) {
        std::vector<uint8_t> bytes = stream_header({.channels = 1,
                                                    .bitsPerSample = 16,
                                                    .minBlockSize = 16,
                                                    .maxBlockSize = 16,
                                                    .totalPCMFrameCount = 16});
        bytes[4] = 0; // STREAMINFO is no longer the last block
        bytes.push_back(static_cast<uint8_t>(0x80 | type));
        bvtest::put_be(bytes, length, 3);
        bytes.resize(bytes.size() + length, 0);
        const std::vector<uint8_t> f = constant_frame(0, 16, 2);
        bytes.insert(bytes.end(), f.begin(), f.end());
        return bytes;
    };
    struct row {
        uint32_t type;
        uint32_t length;
        bool opens;
        uint32_t seekpoints;
    };
    const row rows[] = {
        {4, 7, false, 0},   {4, 8, true, 0},   {2, 3, false, 0},  {2, 4, true, 0},
        {5, 395, false, 0}, {5, 396, true, 0}, {6, 31, false, 0}, {6, 32, true, 0},
        {3, 20, true, 1},   {3, 36, true, 2},  {1, 0, true, 0},   {127, 5, true, 0},
    };
    for (const row& r : rows) {
        const std::vector<uint8_t> bytes = with_block(r.type, r.length);
        flacdec* pFlac = flacdec_open_memory(bytes.data(), bytes.size(), nullptr);
        ASSERT_EQ(pFlac != nullptr, r.opens) << r.type << " " << r.length;
        if (pFlac == nullptr) continue;
        EXPECT_EQ(pFlac->seekpointCount, r.seekpoints);
        EXPECT_EQ(pFlac->firstFramePos, 42u + 4 + r.length);
        std::vector<int32_t> out(16);
        EXPECT_EQ(flacdec_read_pcm_frames_s32(pFlac, 16, out.data()), 16u);
        EXPECT_EQ(out[15], 2 << 16);
        flacdec_close(pFlac);
    }
}

#ifndef _WIN32

struct frame_extent {
    size_t offset;
    size_t bytes;
    uint32_t blockSize;
};

// Frame offsets and sizes as the reference analyser reports them.
std::vector<frame_extent> analyse(const bvtest::scratch_dir& dir, const std::string& name) {
    std::vector<frame_extent> frames;
    if (!bvtest::run_tool("flac -s -a -o " + bvtest::shell_quote(dir.path(name + ".ana")) + " " +
                          bvtest::shell_quote(dir.path(name)))) {
        return frames;
    }
    const std::vector<uint8_t> text = bvtest::read_file(dir.path(name + ".ana"));
    const std::string s(text.begin(), text.end());
    const std::regex line("frame=\\d+\\toffset=(\\d+)\\tbits=(\\d+)\\tblocksize=(\\d+)");
    for (auto it = std::sregex_iterator(s.begin(), s.end(), line); it != std::sregex_iterator();
         ++it) {
        frames.push_back({std::stoul((*it)[1]), std::stoul((*it)[2]) / 8,
                          static_cast<uint32_t>(std::stoul((*it)[3]))});
    }
    return frames;
}

// A flipped bit inside a frame drops exactly that frame; decoding goes on with the next one.
TEST(FlacDamage, AFlippedBitDropsOnlyItsFrame) {
    BVTEST_REQUIRE_TOOL("flac");
    struct row {
        const char* name;
        bvtest::flac::content kind;
        bool inFooter; // flip in the frame's CRC-16, else in the middle of its subframes
    };
    const row rows[] = {
        {"verbatim body", bvtest::flac::content::noise, false},
        {"rice frame footer", bvtest::flac::content::music, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        bvtest::scratch_dir dir;
        const uint32_t frames = 1024 * 8;
        const std::vector<int32_t> signal = bvtest::flac::make_signal(r.kind, 16, 2, frames);
        ASSERT_TRUE(bvtest::flac::encode(dir, "x.flac", signal, 16, 2, "-5 -b 1024 -S-"));
        const std::vector<frame_extent> extents = analyse(dir, "x.flac");
        ASSERT_EQ(extents.size(), 8u);
        for (size_t broken = 0; broken < extents.size(); ++broken) {
            std::vector<uint8_t> bytes = bvtest::read_file(dir.path("x.flac"));
            const frame_extent& e = extents[broken];
            const size_t at = r.inFooter ? e.offset + e.bytes - 1 : e.offset + e.bytes / 2;
            bytes[at] ^= 0x10;
            const decoded d = decode(bytes, 100000);
            std::vector<int32_t> expected;
            for (size_t f = 0; f < frames; ++f) {
                if (f / 1024 == broken) continue;
                expected.push_back(
                    static_cast<int32_t>(static_cast<uint32_t>(signal[2 * f]) << 16));
                expected.push_back(
                    static_cast<int32_t>(static_cast<uint32_t>(signal[2 * f + 1]) << 16));
            }
            EXPECT_EQ(d.samples, expected) << "frame " << broken;
        }
    }
}

// Cut off at every byte, a stream opens or not, delivers only whole frames that match the
// reference, and never reads out of bounds or loops (run under AddressSanitizer).
TEST(FlacDamage, TruncationAtEveryByte) {
    BVTEST_REQUIRE_TOOL("flac");
    bvtest::scratch_dir dir;
    const std::vector<int32_t> signal =
        bvtest::flac::make_signal(bvtest::flac::content::music, 16, 2, 700);
    ASSERT_TRUE(bvtest::flac::encode(dir, "x.flac", signal, 16, 2, "-5 -b 192"));
    const std::vector<uint8_t> whole = bvtest::read_file(dir.path("x.flac"));
    ASSERT_GT(whole.size(), 100u);
    size_t opened = 0;
    for (size_t size = 0; size <= whole.size(); ++size) {
        // A copy of exactly that size, so that any read past it is caught.
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(size));
        const decoded d = decode(cut, 97);
        if (d.reads.empty() && d.samples.empty()) continue;
        ++opened;
        ASSERT_LE(d.samples.size(), signal.size()) << size;
        for (size_t i = 0; i < d.samples.size(); ++i) {
            ASSERT_EQ(d.samples[i], static_cast<int32_t>(static_cast<uint32_t>(signal[i]) << 16))
                << "cut at " << size << ", sample " << i;
        }
    }
    EXPECT_GT(opened, 0u);
    EXPECT_EQ(decode(whole, 97).samples.size(), signal.size());
}

// Random damage (seeded; the seed is in the failure message): a few bytes overwritten anywhere,
// metadata included, in streams of several widths and layouts. Decoding must end, deliver no
// more than the stream holds, and stay in bounds (run under AddressSanitizer).
TEST(FlacDamage, RandomBytesNeverCrashOrHang) {
    BVTEST_REQUIRE_TOOL("flac");
    struct row {
        uint32_t bits;
        uint32_t channels;
        const char* options;
    };
    const row rows[] = {{16, 2, "-8 -b 1024"},
                        {24, 6, "-5 -b 576"},
                        {32, 2, "-8 -m -b 256"},
                        {8, 1, "--lax -l 32 -b 192"}};
    uint32_t seed = 20241225;
    for (const row& r : rows) {
        bvtest::scratch_dir dir;
        const uint32_t frames = 3000;
        const std::vector<int32_t> signal =
            bvtest::flac::make_signal(bvtest::flac::content::music, r.bits, r.channels, frames);
        ASSERT_TRUE(bvtest::flac::encode(dir, "x.flac", signal, r.bits, r.channels, r.options));
        const std::vector<uint8_t> whole = bvtest::read_file(dir.path("x.flac"));
        for (int trial = 0; trial < 150; ++trial) {
            std::vector<uint8_t> bytes = whole;
            const uint32_t trialSeed = seed;
            auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
            const uint32_t damaged = 1 + next() % 8;
            for (uint32_t k = 0; k < damaged; ++k) {
                bytes[next() % bytes.size()] = static_cast<uint8_t>(next() >> 24);
            }
            const decoded d = decode(bytes, 777);
            ASSERT_LE(d.samples.size(), size_t{frames} * r.channels + 65535 * 8)
                << "seed " << trialSeed << ", " << r.options;
        }
    }
}

#endif // _WIN32

} // namespace
