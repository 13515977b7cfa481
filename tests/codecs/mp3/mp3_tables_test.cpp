// The decoder's transcribed tables against the published data, every entry.
#include "codecs/mp3/mp3.h"
#include "codecs/mp3/mp3_tables.h"
#include "codecs/mp3/mpeg_tables_tsv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Holds the decoder's constant tables, and the small functions that choose among them, against
// rows of text data fetched by column name. Each data-driven test asserts that its file loaded
// before it uses a row, since a failed load leaves ok false. Integers and window entries must be
// equal, while the scale factors and DCT factors get a relative tolerance. The frame length test
// joins three data files and builds real headers from them. version_row turns the version text
// into a table row: "1" gives 0, "2" gives 1 and any other text gives 2, the MPEG-2.5 row.
int version_row(const std::string& version) {
    return version == "1" ? 0 : (version == "2" ? 1 : 2);
}

TEST(Mp3Tables, BitratesMatchTheData) {
    const bvtest::tsv_table t = bvtest::read_mpeg_table("header_bitrates.tsv");
    ASSERT_TRUE(t.ok);
    for (const auto& row : t.rows) {
        const int version = version_row(row.at("version"));
        const int layer = std::stoi(row.at("layer"));
        for (int i = 0; i < 15; ++i) {
            // MPEG-2.5 has the lower rates' Layer III row.
            EXPECT_EQ(kMp3Bitrates[version == 0 ? 0 : 1][layer - 1][i],
                      std::stoi(row.at(bvtest::column("i", i))))
                << "version " << row.at("version") << " layer " << layer << " index " << i;
        }
        // Index 15 is forbidden in a frame header, so the loop stops at 14 and the data's -1 is
        // checked by itself.
        EXPECT_EQ(row.at("i15"), "-1");
    }
}

TEST(Mp3Tables, SampleRatesMatchTheData) {
    const bvtest::tsv_table t = bvtest::read_mpeg_table("header_samplerates.tsv");
    ASSERT_TRUE(t.ok);
    // The row count matters because a shortened file would otherwise pass with fewer comparisons.
    ASSERT_EQ(t.rows.size(), 3u);
    for (const auto& row : t.rows) {
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(kMp3SampleRates[version_row(row.at("version"))][i],
                      bvtest::tsv_u32(row.at(bvtest::column("i", i))));
        }
    }
}

TEST(Mp3Tables, ScaleFactorsMatchTheData) {
    const bvtest::tsv_table t = bvtest::read_mpeg_table("l12_scalefactors.tsv");
    ASSERT_TRUE(t.ok);
    ASSERT_EQ(t.rows.size(), 63u);
    for (const auto& row : t.rows) {
        const int i = std::stoi(row.at("index"));
        const double want = std::stod(row.at("formula"));
        // The tolerance scales with the value: 2e-7 for a factor of 2.0. Rounding a double to the
        // nearest float costs at most about 6e-8 of it, so a correctly rounded entry passes.
        EXPECT_NEAR(kMp3L12ScaleFactors[i], want, want * 1e-7) << "index " << i;
    }
    // The data has 63 rows, so the 64th entry is checked here, and it must be exactly zero.
    EXPECT_EQ(kMp3L12ScaleFactors[63], 0.0f);
}

TEST(Mp3Tables, Layer2AllocationTablesMatchTheData) {
    const bvtest::tsv_table t = bvtest::read_mpeg_table("l2_alloc_tables.tsv");
    ASSERT_TRUE(t.ok);
    // Counts the data's subbands per table; after the loop each count must equal that table's
    // sblimit.
    uint32_t rowsPerTable[5] = {};
    for (const auto& row : t.rows) {
        const int table = std::stoi(row.at("table"));
        const int sb = std::stoi(row.at("sb"));
        // Must come before the increment and the lookup, which both index arrays of five tables.
        ASSERT_LT(table, 5);
        ++rowsPerTable[table];
        const mp3_l2_alloc_table& ours = kMp3L2AllocTables[table];
        EXPECT_EQ(ours.nbal[sb], std::stoi(row.at("nbal"))) << "table " << table << " sb " << sb;
        for (int a = 0; a < 16; ++a) {
            const int steps = std::stoi(row.at(bvtest::column("a", a)));
            // A negative cell marks an allocation the data does not define; the decoder stores 0
            // there.
            EXPECT_EQ(ours.steps[sb][a], steps < 0 ? 0 : steps)
                << "table " << table << " sb " << sb << " allocation " << a;
        }
    }
    for (int table = 0; table < 5; ++table) {
        EXPECT_EQ(kMp3L2AllocTables[table].sblimit, rowsPerTable[table]) << "table " << table;
    }
}

TEST(Mp3Tables, Layer2TableChoiceMatchesTheData) {
    const bvtest::tsv_table t = bvtest::read_mpeg_table("l2_table_select.tsv");
    ASSERT_TRUE(t.ok);
    for (const auto& row : t.rows) {
        const uint32_t rate = bvtest::tsv_u32(row.at("samplerate"));
        const uint32_t kbps = bvtest::tsv_u32(row.at("bitrate_kbps"));
        const uint32_t channels = bvtest::tsv_u32(row.at("channels"));
        const uint32_t table = mp3_l2_table_index(true, rate, kbps, channels);
        EXPECT_EQ(table, bvtest::tsv_u32(row.at("table")))
            << rate << " Hz, " << kbps << " kbps, " << channels << " channel(s)";
        EXPECT_EQ(kMp3L2AllocTables[table].sblimit, bvtest::tsv_u32(row.at("sblimit")));
    }
    // The data rows all pass true as the first argument. This covers false, where 24000 Hz, 64
    // kbps and two channels must give table 4.
    EXPECT_EQ(mp3_l2_table_index(false, 24000, 64, 2), 4u);
}

TEST(Mp3Tables, Layer2QuantisationClassesMatchTheData) {
    const bvtest::tsv_table t = bvtest::read_mpeg_table("l2_quant_classes.tsv");
    ASSERT_TRUE(t.ok);
    ASSERT_EQ(t.rows.size(), 17u);
    for (const auto& row : t.rows) {
        const uint32_t steps = bvtest::tsv_u32(row.at("steps"));
        bool grouped = false;
        // This call fills grouped, so it has to run before the grouping check below.
        EXPECT_EQ(mp3_l2_codeword_bits(steps, &grouped), bvtest::tsv_u32(row.at("codeword_bits")))
            << steps << " steps";
        EXPECT_EQ(grouped, row.at("grouping") == "1") << steps << " steps";
    }
}

TEST(Mp3Tables, JointStereoBoundsMatchTheData) {
    const bvtest::tsv_table t = bvtest::read_mpeg_table("l12_jsbound.tsv");
    ASSERT_TRUE(t.ok);
    ASSERT_EQ(t.rows.size(), 4u);
    for (const auto& row : t.rows) {
        EXPECT_EQ(mp3_joint_stereo_bound(bvtest::tsv_u32(row.at("mode_extension"))),
                  bvtest::tsv_u32(row.at("bound")));
    }
}

TEST(Mp3Tables, SynthesisWindowMatchesTheData) {
    const bvtest::tsv_table t = bvtest::read_mpeg_table("synthesis_window.tsv");
    ASSERT_TRUE(t.ok);
    ASSERT_EQ(t.rows.size(), 512u);
    for (const auto& row : t.rows) {
        const int i = std::stoi(row.at("i"));
        // Compared without a tolerance: each entry must be the very float the text parses to, in
        // the scaling of the data column.
        EXPECT_EQ(kMp3SynthesisWindow[i], std::stof(row.at("D_x65536"))) << "i " << i;
    }
}

TEST(Mp3Tables, DctFactorsFollowTheirFormula) {
    // The factors of the sizes 32, 16, 8, 4 and 2 lie back to back, so one running index covers 16
    // + 8 + 4 + 2 + 1 = 31 entries. Entry 0 is n = 32, k = 0, about 0.5006; entry 30 is n = 2, k =
    // 0, about 0.7071.
    int index = 0;
    for (int n = 32; n >= 2; n /= 2) {
        for (int k = 0; k < n / 2; ++k, ++index) {
            const double want =
                1.0 / (2.0 * std::cos(3.14159265358979323846 * (2 * k + 1) / (2.0 * n)));
            EXPECT_NEAR(kMp3DctFactors[index], want, std::fabs(want) * 1e-7) << n << ", " << k;
        }
    }
    EXPECT_EQ(index, 31);
}

// Frame lengths of every version, layer, bitrate, rate and padding: the data's slot formula.
TEST(Mp3Tables, FrameLengthsFollowTheSlotFormula) {
    const bvtest::tsv_table t = bvtest::read_mpeg_table("header_frame_constants.tsv");
    ASSERT_TRUE(t.ok);
    const bvtest::tsv_table rates = bvtest::read_mpeg_table("header_samplerates.tsv");
    const bvtest::tsv_table bitrates = bvtest::read_mpeg_table("header_bitrates.tsv");
    ASSERT_TRUE(rates.ok);
    ASSERT_TRUE(bitrates.ok);
    int checked = 0;
    for (const auto& row : t.rows) {
        const std::string version = row.at("version");
        const int layer = std::stoi(row.at("layer"));
        const uint32_t coef = bvtest::tsv_u32(row.at("coef"));
        const uint32_t slot = bvtest::tsv_u32(row.at("slot_bytes"));
        // The header's two version bits: 3 for MPEG-1, 2 for MPEG-2 and 0 for MPEG-2.5; the value
        // 1 is reserved.
        const uint8_t versionBits = version == "1" ? 3 : (version == "2" ? 2 : 0);
        std::map<std::string, std::string> rateRow;
        for (const auto& r : rates.rows) {
            if (r.at("version") == version) rateRow = r;
        }
        std::map<std::string, std::string> bitrateRow;
        for (const auto& r : bitrates.rows) {
            if (r.at("version") == version && std::stoi(r.at("layer")) == layer) bitrateRow = r;
        }
        // A version or layer without a matching row leaves the map empty, and at() would throw
        // further down.
        ASSERT_FALSE(rateRow.empty());
        ASSERT_FALSE(bitrateRow.empty());
        // Index 0 is free format, whose length the header does not give, and 15 is forbidden, so
        // neither fits the formula.
        for (uint32_t br = 1; br < 15; ++br) {
            for (uint32_t sr = 0; sr < 3; ++sr) {
                for (uint32_t padding = 0; padding < 2; ++padding) {
                    // MPEG-1 Layer III gives 0xFB as the second byte: sync bits, version 3, layer
                    // code 4 - 3 = 1, and the low bit set for no CRC. The 0xC0 at the end selects
                    // a single channel.
                    const uint8_t h[4] = {
                        0xFF, static_cast<uint8_t>(0xE0 | versionBits << 3 | (4 - layer) << 1 | 1),
                        static_cast<uint8_t>(br << 4 | sr << 2 | padding << 1), 0xC0};
                    ASSERT_TRUE(mp3_header_valid(h)) << version << " " << layer;
                    const uint64_t bps =
                        1000ull * bvtest::tsv_u32(bitrateRow.at(bvtest::column("i", br)));
                    const uint64_t hz = bvtest::tsv_u32(rateRow.at(bvtest::column("i", sr)));
                    // The division must truncate to whole slots before the multiplication. With
                    // coef 12, 128000 bit/s, 44100 Hz and four-byte slots, 34 slots make 136
                    // bytes; multiplying first would give 139.
                    const uint64_t want = (coef * bps / hz + padding) * slot;
                    EXPECT_EQ(mp3_frame_length(h, 0), want)
                        << version << " layer " << layer << " index " << br << " rate " << hz;
                    mp3_frame_header header;
                    mp3_parse_header(h, 0, &header);
                    EXPECT_EQ(header.samplesPerFrame, bvtest::tsv_u32(row.at("samples_per_frame")));
                    EXPECT_EQ(header.sampleRate, hz);
                    ++checked;
                }
            }
        }
    }
    // Seven data rows, 14 bitrates, 3 rates and 2 paddings make 588 headers; a missing or extra
    // row shows here.
    EXPECT_EQ(checked, 7 * 14 * 3 * 2);
}

} // namespace
