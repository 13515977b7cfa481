// Every Layer III table in the decoder against the standard's data files, entry for entry.
#include "codecs/mp3/mp3_imdct.h"
#include "codecs/mp3/mp3_layer3_internal.h"
#include "codecs/mp3/mp3_layer3_tables.h"
#include "codecs/mp3/mpeg_table_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using namespace bv::mp3;
using bvtest::mp3::cell;
using bvtest::mp3::integer;
using bvtest::mp3::load_table;
using bvtest::mp3::number;

// kBandLayouts index of a data row.
int layout_index(const std::string& version, long sampleRate) {
    // The nine layouts stand in groups of three, MPEG-1 at 0 to 2, MPEG-2 at 3 to 5, and every
    // other version string lands in the last group at 6 to 8.
    const int base = version == "1" ? 0 : version == "2" ? 3 : 6;
    // MPEG-2 rates are half and MPEG-2.5 rates a quarter of an MPEG-1 rate, so scaling up lets one
    // comparison serve all versions. Version "2" at 24000 becomes 48000, hence rate 1 and index 3
    // + 1 = 4.
    const long mpeg1Rate = version == "1"   ? sampleRate
                           : version == "2" ? 2 * sampleRate
                                            : 4 * sampleRate;
    // Within a group the order is 44.1, 48, 32 kHz, not ascending. An unknown rate gives -1, which
    // callers have to reject before they index with it.
    const int rate = mpeg1Rate == 44100 ? 0 : mpeg1Rate == 48000 ? 1 : mpeg1Rate == 32000 ? 2 : -1;
    return rate < 0 ? -1 : base + rate;
}

// Each of the three data files carries its own version and rate columns, so the index is worked
// out anew per file and their rows need not be in the same order.
TEST(Mp3Layer3Tables, BandLayoutsMatchTheData) {
    const bvtest::tsv_table longBands = load_table("l3_sfb_long.tsv");
    const bvtest::tsv_table shortBands = load_table("l3_sfb_short.tsv");
    const bvtest::tsv_table mixed = load_table("l3_sfb_mixed.tsv");
    // The loop below reads exactly nine rows from every file, so a shorter file has to stop the
    // test here.
    ASSERT_EQ(longBands.rows.size(), 9u);
    ASSERT_EQ(shortBands.rows.size(), 9u);
    ASSERT_EQ(mixed.rows.size(), 9u);
    for (size_t r = 0; r < 9; ++r) {
        const int i =
            layout_index(cell(longBands, r, "version"), integer(longBands, r, "samplerate"));
        // Fatal on purpose: -1 would index in front of kBandLayouts.
        ASSERT_GE(i, 0);
        const band_layout& b = kBandLayouts[i];
        // Ties the computed index to the table's real order; if two layouts were swapped, this
        // fails before the bounds are compared.
        EXPECT_EQ(b.sampleRate, integer(longBands, r, "samplerate"));
        // 23 bounds enclose 22 long bands, the last bound being the end of the spectrum.
        for (int k = 0; k <= 22; ++k)
            EXPECT_EQ(b.longBounds[k], integer(longBands, r, bvtest::column("b", k)))
                << b.sampleRate << " long b" << k;
        const int s =
            layout_index(cell(shortBands, r, "version"), integer(shortBands, r, "samplerate"));
        ASSERT_GE(s, 0);
        // Short bounds count lines of a single window, so 14 of them enclose 13 bands.
        for (int k = 0; k <= 13; ++k)
            EXPECT_EQ(kBandLayouts[s].shortBounds[k],
                      integer(shortBands, r, bvtest::column("b", k)))
                << kBandLayouts[s].sampleRate << " short b" << k;
        const int m = layout_index(cell(mixed, r, "version"), integer(mixed, r, "samplerate"));
        ASSERT_GE(m, 0);
        EXPECT_EQ(kBandLayouts[m].mixedLongBands, integer(mixed, r, "long_bands"));
        EXPECT_EQ(kBandLayouts[m].mixedLongLines, integer(mixed, r, "long_lines"));
        EXPECT_EQ(kBandLayouts[m].mixedFirstShort, integer(mixed, r, "first_short_band"));
        // The number of scale factors in a mixed block follows from the other fields: one per long
        // band, then three windows for each short band below 12. With 8 long bands and first short
        // band 3 that is 8 + 3 * 9 = 35.
        EXPECT_EQ(kBandLayouts[m].mixedLongBands + 3 * (12 - kBandLayouts[m].mixedFirstShort),
                  integer(mixed, r, "scalefactors"));
    }
}

// The decoder's tables are indexed by the key column of each row, not by the row number, so the
// order of the data rows does not matter.
TEST(Mp3Layer3Tables, ScaleFactorTablesMatchTheData) {
    const bvtest::tsv_table pretab = load_table("l3_pretab.tsv");
    ASSERT_EQ(pretab.rows.size(), 22u);
    for (size_t r = 0; r < pretab.rows.size(); ++r)
        EXPECT_EQ(kPretab[integer(pretab, r, "sfb")], integer(pretab, r, "pretab"));

    const bvtest::tsv_table slen = load_table("l3_slen_mpeg1.tsv");
    ASSERT_EQ(slen.rows.size(), 16u);
    for (size_t r = 0; r < slen.rows.size(); ++r) {
        const long sfc = integer(slen, r, "scalefac_compress");
        EXPECT_EQ(kSlenMpeg1[sfc][0], integer(slen, r, "slen1"));
        EXPECT_EQ(kSlenMpeg1[sfc][1], integer(slen, r, "slen2"));
    }

    const bvtest::tsv_table scfsi = load_table("l3_scfsi_bands.tsv");
    ASSERT_EQ(scfsi.rows.size(), 4u);
    for (size_t r = 0; r < scfsi.rows.size(); ++r) {
        const long band = integer(scfsi, r, "scfsi_band");
        EXPECT_EQ(kScfsiBands[band], integer(scfsi, r, "first_sfb"));
        // The decoder stores only the first band of each group, so a group's last band is the next
        // entry less one. For the fourth group this reads a fifth entry, which must therefore
        // exist as the end mark.
        EXPECT_EQ(kScfsiBands[band + 1] - 1, integer(scfsi, r, "last_sfb"));
    }

    const bvtest::tsv_table parts = load_table("l3_lsf_nr_of_sfb.tsv");
    ASSERT_EQ(parts.rows.size(), 18u);
    for (size_t r = 0; r < parts.rows.size(); ++r) {
        const long cls = integer(parts, r, "class"), block = integer(parts, r, "block");
        // The total is summed from the decoder's own four partitions and then held against the
        // data, which also checks that the data row is consistent in itself.
        long total = 0;
        for (int p = 0; p < 4; ++p) {
            EXPECT_EQ(kLsfPartitions[cls][block][p], integer(parts, r, bvtest::column("n", p + 1)))
                << "class " << cls << " block " << block;
            total += kLsfPartitions[cls][block][p];
        }
        EXPECT_EQ(total, integer(parts, r, "total"));
    }
}

// The field has 9 bits, so 512 rows cover every value a stream can hold. Each is looked up twice,
// since the same value splits differently for an ordinary channel and for an intensity-coded one.
TEST(Mp3Layer3Tables, LsfLengthsOfEveryScalefacCompressMatchTheData) {
    const bvtest::tsv_table t = load_table("l3_lsf_slen.tsv");
    ASSERT_EQ(t.rows.size(), 512u);
    for (size_t r = 0; r < t.rows.size(); ++r) {
        const uint32_t sfc = static_cast<uint32_t>(integer(t, r, "scalefac_compress"));
        const lsf_slen normal = lsf_scalefactor_lengths(sfc, false);
        const lsf_slen intensity = lsf_scalefactor_lengths(sfc, true);
        // The preflag is compared for the normal reading only and the intensity scale for the
        // intensity reading only, while class and lengths are compared for both.
        EXPECT_EQ(normal.partitionClass, integer(t, r, "class")) << sfc;
        EXPECT_EQ(normal.preflag, integer(t, r, "preflag")) << sfc;
        EXPECT_EQ(intensity.partitionClass, integer(t, r, "is_class")) << sfc;
        EXPECT_EQ(intensity.intensityScale, integer(t, r, "intensity_scale")) << sfc;
        for (int p = 0; p < 4; ++p) {
            EXPECT_EQ(normal.slen[p], integer(t, r, bvtest::column("slen", p + 1))) << sfc;
            EXPECT_EQ(intensity.slen[p], integer(t, r, "is_slen" + std::to_string(p + 1))) << sfc;
        }
    }
}

// Float tables hold the data's values rounded to single precision.
void expect_float(float actual, double expected, const std::string& what) {
    // The relative part is about one float epsilon (2^-23), twice the worst rounding error of a
    // normal value. The absolute part is for expected values of zero, where a relative tolerance
    // would vanish.
    EXPECT_NEAR(actual, expected, std::fabs(expected) * 1.2e-7 + 1e-12) << what;
}

TEST(Mp3Layer3Tables, AliasAndIntensityFactorsMatchTheData) {
    const bvtest::tsv_table alias = load_table("l3_alias_reduction.tsv");
    ASSERT_EQ(alias.rows.size(), 8u);
    for (size_t r = 0; r < alias.rows.size(); ++r) {
        const long i = integer(alias, r, "i");
        expect_float(kAliasCs[i], number(alias, r, "cs"), "cs" + std::to_string(i));
        expect_float(kAliasCa[i], number(alias, r, "ca"), "ca" + std::to_string(i));
        const double c = number(alias, r, "c");
        // Recomputes cs from the raw coefficient, so an error shared by the cs column and the
        // decoder still shows. For c = -0.6 the result is 1 / sqrt(1.36), about 0.857.
        expect_float(kAliasCs[i], 1 / std::sqrt(1 + c * c), "cs from c" + std::to_string(i));
    }
    const bvtest::tsv_table mpeg1 = load_table("l3_intensity_mpeg1.tsv");
    // Seven rows, positions 0 to 6; position 7 marks a band as not intensity-coded and has no
    // factors.
    ASSERT_EQ(mpeg1.rows.size(), 7u);
    for (size_t r = 0; r < mpeg1.rows.size(); ++r) {
        const long p = integer(mpeg1, r, "is_pos");
        expect_float(kIntensityMpeg1[p][0], number(mpeg1, r, "kL"), "kL" + std::to_string(p));
        expect_float(kIntensityMpeg1[p][1], number(mpeg1, r, "kR"), "kR" + std::to_string(p));
    }
    const bvtest::tsv_table lsf = load_table("l3_intensity_mpeg2.tsv");
    ASSERT_EQ(lsf.rows.size(), 31u);
    for (size_t r = 0; r < lsf.rows.size(); ++r) {
        const long p = integer(lsf, r, "is_pos");
        // The first index of kIntensityLsf is the intensity scale, and the data keeps both scales
        // in one row under the suffixes 0 and 1.
        for (int s = 0; s < 2; ++s) {
            const std::string n = std::to_string(s);
            expect_float(kIntensityLsf[s][p][0], number(lsf, r, "kL" + n),
                         "kL" + n + " " + std::to_string(p));
            expect_float(kIntensityLsf[s][p][1], number(lsf, r, "kR" + n),
                         "kR" + n + " " + std::to_string(p));
        }
    }
}

// The formula tables (powers and windows) against their formulas in double precision.
TEST(Mp3Layer3Tables, PowerTablesAndWindowsMatchTheirFormulas) {
    // The table ends at 128; larger magnitudes take the computed shortcut in layer3_pow43.
    for (uint32_t v = 0; v <= 128; ++v)
        expect_float(kPow43[v], std::pow(static_cast<double>(v), 4.0 / 3.0),
                     "pow43 " + std::to_string(v));
    for (uint32_t r = 0; r < 4; ++r)
        expect_float(kPow2Quarter[r], std::pow(2.0, -r / 4.0), "2^-r/4");
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < 36; ++i) {
        const double normal = std::sin(pi / 36 * (i + 0.5));
        // The start window joins a long block to a short one: the long sine rises over 18 points,
        // stays at 1 for 6, falls with the second half of the 12-point sine and ends in 6 zeros.
        const double start = i < 18   ? normal
                             : i < 24 ? 1
                             : i < 30 ? std::sin(pi / 12 * (i - 18 + 0.5))
                                      : 0;
        // The time reverse of the start window, stop[i] = start[35 - i]: at i = 6 both evaluate
        // the short sine at half a step from its edge.
        const double stop = i < 6    ? 0
                            : i < 12 ? std::sin(pi / 12 * (i - 6 + 0.5))
                            : i < 18 ? 1
                                     : normal;
        expect_float(kImdctWindows[0][i], normal, "window 0");
        expect_float(kImdctWindows[1][i], start, "window 1");
        expect_float(kImdctWindows[3][i], stop, "window 3");
        // A short window has only 12 points, so just those are compared.
        if (i < 12) expect_float(kImdctWindows[2][i], std::sin(pi / 12 * (i + 0.5)), "window 2");
    }
}

} // namespace
