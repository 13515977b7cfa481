// The Layer III stages against the standard's formulas, computed here in double precision:
// requantisation, mid/side and intensity stereo, short-block reordering, alias reduction and the
// IMDCT with its windows and overlap; and the refusals and bounds for hostile side information.
#include "codecs/mp3/mp3.h"
#include "codecs/mp3/mp3_imdct.h"
#include "codecs/mp3/mp3_layer3_frame.h"
#include "codecs/mp3/mp3_layer3_internal.h"
#include "codecs/mp3/mp3_layer3_requantize_run.h"
#include "pcm/convert_simd.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace bv::mp3;

constexpr double kPi = 3.14159265358979323846;

// A small deterministic generator of test values.
struct lcg {
    // The whole state: equal seeds give equal sequences, which keeps failures reproducible.
    uint32_t s;
    double next() {
        s = s * 1664525u + 1013904223u;
        // Takes the upper 24 bits, because the low bits of such a generator repeat with short
        // periods, and maps 0..2^24-1 to [-1, 1). An upper part of 4194304 gives 0.5 - 1 = -0.5.
        return static_cast<double>(s >> 8) / 8388608.0 - 1.0;
    }
};

// 8206 is 15 plus the largest 13-bit linbits value, 8191, and so the largest magnitude a coded
// value can reach.
TEST(Mp3Layer3Requantize, Pow43ShortcutStaysWithinItsAccuracy) {
    for (uint32_t v = 0; v <= 8206; ++v) {
        const double exact = std::pow(static_cast<double>(v), 4.0 / 3.0);
        // The tolerance is relative, so at v = 0 it is zero and the result has to be exactly 0.
        ASSERT_NEAR(layer3_pow43(v), exact, exact * 2e-6) << v;
    }
    for (uint32_t x = 0; x < 600; ++x)
        ASSERT_NEAR(layer3_pow2_quarter(x), std::pow(2.0, -x / 4.0), std::pow(2.0, -x / 4.0) * 2e-7)
            << x;
}

// xr = sign(is) |is|^(4/3) 2^((global_gain - 210 - 8 subblock_gain[w]) / 4)
//      2^(-m (scalefac + preflag pretab)), m = (1 + scalefac_scale) / 2,
// times 1/2 for the 16-bit output scale and 1/sqrt(2) with mid/side.
TEST(Mp3Layer3Requantize, MatchesTheStandardsFormula) {
    struct requant_case {
        const char* name;
        uint32_t blockType;
        bool mixed;
        bool preflag;
        uint32_t scalefacScale;
        uint8_t subblockGain[3];
        bool ms;
        uint32_t globalGain;
    };
    // At a global gain of 210 the gain factor is 1, and 0 and 255 are the ends of the 8-bit field.
    // Subblock gains are given only for block type 2, where they have an effect.
    const requant_case cases[] = {
        {"long", 0, false, false, 0, {0, 0, 0}, false, 180},
        {"long preflag scale", 0, false, true, 1, {0, 0, 0}, false, 210},
        {"long mid/side", 3, false, false, 0, {0, 0, 0}, true, 150},
        {"short gains", 2, false, false, 0, {1, 3, 7}, false, 200},
        {"short gains scale", 2, false, false, 1, {7, 0, 2}, true, 255},
        {"mixed", 2, true, true, 0, {2, 4, 6}, false, 170},
        {"quiet", 0, false, false, 1, {0, 0, 0}, false, 0},
    };
    const band_layout& bands = kBandLayouts[0];
    for (const requant_case& c : cases) {
        l3_granule_side g{};
        g.blockType = c.blockType;
        g.mixedBlock = c.mixed;
        g.scalefacScale = c.scalefacScale;
        g.globalGain = c.globalGain;
        std::memcpy(g.subblockGain, c.subblockGain, 3);
        l3_scalefactors sf{};
        // Since 7 and 16 share no factor, any 16 consecutive entries differ, so a scale factor
        // fetched from a neighbouring index changes the result.
        for (int i = 0; i < 39; ++i)
            sf.value[i] = static_cast<uint8_t>((i * 7) % 16);
        band_unit units[kMaxBandUnits];
        // The units depend on block type and mixed flag, so g has to be filled in first. The same
        // list and count then go to layer3_requantize.
        const uint32_t n = layer3_band_units(bands, g, units);
        std::vector<int32_t> is(576);
        lcg r{7};
        for (int32_t& v : is) {
            const double x = r.next();
            // About one line in ten is scaled to large magnitudes and the rest stay below 37, so
            // both the power table and the shortcut are used. x = 0.95 gives 7795, x = 0.5 gives
            // 20, and small x truncates to 0.
            v = static_cast<int32_t>(x * (std::fabs(x) > 0.9 ? 8206 : 40));
        }
        std::vector<float> xr(576);
        layer3_requantize(is.data(), 576, g, c.preflag, sf, units, n, c.ms, xr.data());
        // The band of each line, from the standard's tables directly.
        for (uint32_t line = 0; line < 576; ++line) {
            // The cast comes before the subtraction because the gain is unsigned and would wrap
            // for values under 210.
            double exponent = (static_cast<double>(c.globalGain) - 210) / 4;
            const double m = 0.5 * (1 + c.scalefacScale);
            // In a mixed block of this layout the first 36 lines, two subbands, are coded as long.
            const bool longPart = c.blockType != 2 || (c.mixed && line < 36);
            if (longPart) {
                int k = 0;
                while (bands.longBounds[k + 1] <= line)
                    ++k;
                // Long band 21 has no transmitted scale factor and counts as 0, but the preflag
                // addition still applies to it.
                const double scale = k < 21 ? sf.value[k] : 0;
                exponent -= m * (scale + (c.preflag ? kPretab[k] : 0));
            } else {
                int k = 0;
                // Short bounds count lines of one window and a band holds three windows, hence the
                // factor 3.
                while (3u * bands.shortBounds[k + 1] <= line)
                    ++k;
                const uint32_t width = bands.shortBounds[k + 1] - bands.shortBounds[k];
                const uint32_t w = (line - 3u * bands.shortBounds[k]) / width;
                const int first = c.mixed ? 3 : 0;
                // A mixed block stores 8 long factors and then triples starting at short band 3.
                // Band 5, window 2 is therefore entry 8 + 6 + 2 = 16, whereas a pure short block
                // has it at 17.
                const int index = c.mixed ? 8 + 3 * (k - first) + static_cast<int>(w)
                                          : 3 * k + static_cast<int>(w);
                const double scale = k < 12 ? sf.value[index] : 0;
                // Eight quarter steps per unit of subblock gain make two powers of two: gain 3
                // scales the window by 2^-6. The gain also reaches band 12, which has no scale
                // factor.
                exponent -= 2.0 * c.subblockGain[w] + m * scale;
            }
            const double magnitude = std::pow(std::abs(is[line]), 4.0 / 3.0) *
                                     std::pow(2.0, exponent) * 0.5 *
                                     (c.ms ? 1 / std::sqrt(2.0) : 1.0);
            const double expected = is[line] < 0 ? -magnitude : magnitude;
            // The small absolute term only matters where the expected value is 0.
            ASSERT_NEAR(xr[line], expected, std::fabs(expected) * 3e-6 + 1e-30)
                << c.name << " line " << line;
        }
    }
}

// Stereo on constant spectra: the left (mid) channel 1 everywhere, the right (side) channel
// non-zero only in the given bands; positions come from the right channel's scale factors.
struct stereo_setup {
    l3_granule_side g;
    band_unit units[kMaxBandUnits];
    uint32_t unitCount;
    l3_scalefactors sf;
    // The spectra are processed in place, while sf and units are passed by address in
    // l3_intensity_info, so the setup must stay alive during the call to layer3_stereo.
    std::vector<float> left, right;
};

stereo_setup make_stereo(uint32_t blockType, bool mixed, const band_layout& bands) {
    // Zeroes the side information and scale factors too, so each test sets only the fields it is
    // about.
    stereo_setup s{};
    s.g.blockType = blockType;
    s.g.mixedBlock = mixed;
    s.unitCount = layer3_band_units(bands, s.g, s.units);
    // With 1 on the left and 0 on the right, an intensity-coded line comes out as the bare factors
    // kL and kR.
    s.left.assign(576, 1.0f);
    s.right.assign(576, 0.0f);
    return s;
}

// MPEG-1 intensity: is_ratio = tan(is_pos pi / 12), L = X ratio / (1 + ratio), R = X / (1 + ratio).
void mpeg1_factors(uint32_t pos, double* kL, double* kR) {
    // At position 6 the tangent has its pole at pi / 2, so the limit is written out: everything
    // goes to the left.
    if (pos == 6) {
        *kL = 1;
        *kR = 0;
        return;
    }
    // Position 3 gives tan(pi / 4) = 1 and thus 0.5 for each channel; position 0 gives 0 on the
    // left and 1 on the right.
    const double ratio = std::tan(pos * kPi / 12);
    *kL = ratio / (1 + ratio);
    *kR = 1 / (1 + ratio);
}

// The AVX2 line loop gives the four-lane loop's values bit for bit: runs of every length and
// alignment, values in the table and beyond it (the shortcut), zeros and both signs.
TEST(Mp3Layer3Requantize, EightLaneLoopEqualsTheFourLaneLoop) {
    const requantize_run_proc run8 = requantize_run_avx2_built();
    // Both conditions are needed: the function may be absent from the build, and calling it on a
    // CPU without AVX2 would be an illegal instruction.
    if (run8 == nullptr || !bv::pcm::cpu_supports_avx2())
        GTEST_SKIP() << "the AVX2 form is not built or this CPU lacks AVX2";
    uint32_t seed = 3;
    std::vector<int32_t> is(576);
    for (size_t i = 0; i < is.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        // Picks one of four magnitude classes: zero, up to 15, up to 128 (the full power table),
        // and up to 8206.
        const uint32_t kind = (seed >> 28) % 4;
        const int32_t magnitude = static_cast<int32_t>(kind == 0   ? 0
                                                       : kind == 1 ? (seed >> 8) % 16
                                                       : kind == 2 ? (seed >> 8) % 129
                                                                   : (seed >> 8) % 8207);
        // The lowest bit of this generator flips at each step, so neighbouring lines alternate in
        // sign.
        is[i] = (seed & 1) ? -magnitude : magnitude;
    }
    for (uint32_t start : {0u, 1u, 4u, 30u}) {
        // Lengths below 4 and 8 and those that are no multiple of 8 reach the leftover handling of
        // both loops; 0 must write nothing.
        for (uint32_t length : {0u, 2u, 3u, 4u, 7u, 8u, 12u, 15u, 16u, 20u, 158u}) {
            const uint32_t end = start + length;
            // The fill value 7 makes stray writes visible: all 576 entries are compared, so a
            // store outside start..end by one form alone fails.
            std::vector<float> four(576, 7.0f), eight(576, 7.0f);
            requantize_run(is.data(), start, end, 0.0371f, four.data());
            run8(is.data(), start, end, 0.0371f, eight.data());
            for (size_t i = 0; i < four.size(); ++i)
                ASSERT_EQ(std::bit_cast<uint32_t>(eight[i]), std::bit_cast<uint32_t>(four[i]))
                    << "lines " << start << ".." << end << ", line " << i;
        }
    }
}

TEST(Mp3Layer3Stereo, MidSideIsSumAndDifference) {
    std::vector<float> l(576), r(576);
    lcg g{3};
    for (size_t i = 0; i < 576; ++i) {
        l[i] = static_cast<float>(g.next());
        r[i] = static_cast<float>(g.next());
    }
    // layer3_stereo overwrites its inputs, so the mid and side values are saved first.
    const std::vector<float> m = l, s = r;
    const l3_intensity_info none{};
    // The sum and difference carry no 1/sqrt(2), because layer3_requantize has already applied it
    // when its mid/side argument is set. The return value is the number of lines in use.
    EXPECT_EQ(layer3_stereo(l.data(), r.data(), 500, true, false, none), 500u);
    for (size_t i = 0; i < 500; ++i) {
        ASSERT_FLOAT_EQ(l[i], m[i] + s[i]);
        ASSERT_FLOAT_EQ(r[i], m[i] - s[i]);
    }
    for (size_t i = 500; i < 576; ++i)
        ASSERT_EQ(l[i], m[i]); // beyond the lines: untouched
}

TEST(Mp3Layer3Stereo, Mpeg1IntensityAboveTheRightChannelsLastBand) {
    const band_layout& bands = kBandLayouts[0];
    for (bool ms : {false, true}) {
        stereo_setup s = make_stereo(0, false, bands);
        // Band 5 is the only non-zero band on the right, so intensity coding starts at band 6 and
        // bands 0 to 5 keep ordinary stereo although they have positions too.
        for (uint32_t i = bands.longBounds[5]; i < bands.longBounds[6]; ++i)
            s.right[i] = 0.5f;
        for (int k = 0; k < 21; ++k)
            s.sf.value[k] = static_cast<uint8_t>(k % 8); // 7: illegal
        const l3_intensity_info info{&s.sf, s.units, s.unitCount, true, 0};
        layer3_stereo(s.left.data(), s.right.data(), 576, ms, true, info);
        for (uint32_t line = 0; line < 576; ++line) {
            int k = 0;
            while (bands.longBounds[k + 1] <= line)
                ++k;
            // Band 21 has no scale factor of its own; with this pattern band 20 supplies 20 % 8 =
            // 4.
            const uint32_t pos = s.sf.value[k < 21 ? k : 20]; // band 21 takes band 20's position
            double L = 1, R = k == 5 ? 0.5 : 0;
            if (k > 5 && pos != 7) {
                double kL, kR;
                mpeg1_factors(pos, &kL, &kR);
                // With mid/side on, the requantiser has already scaled the left channel by
                // 1/sqrt(2). An intensity-coded band is not a mid/side band, so that factor has to
                // be taken back.
                const double undo = ms ? std::sqrt(2.0) : 1.0;
                L = kL * undo;
                R = kR * undo;
            } else if (ms) {
                const double m = L, sd = R;
                L = m + sd;
                R = m - sd;
            }
            ASSERT_NEAR(s.left[line], L, 2e-7) << "line " << line << " ms " << ms;
            ASSERT_NEAR(s.right[line], R, 2e-7) << "line " << line << " ms " << ms;
        }
    }
}

// LSF: i0 = 2^(-1/4) (intensity_scale 0) or 2^(-1/2); odd positions scale the left channel by
// i0^((pos + 1) / 2), even ones the right by i0^(pos / 2); the largest value of a band's field
// marks it illegal. Short blocks are bounded per window.
TEST(Mp3Layer3Stereo, LsfIntensityPerWindowWithIllegalPositions) {
    // Layout 3 is the first of the MPEG-2 ones, 22.05 kHz.
    const band_layout& bands = kBandLayouts[3];
    for (uint32_t scale : {0u, 1u}) {
        stereo_setup s = make_stereo(2, false, bands);
        // Window 0 ends at band 4, window 1 has nothing, window 2 ends at band 8.
        const auto fill = [&](uint32_t band, uint32_t w) {
            const uint32_t width = bands.shortBounds[band + 1] - bands.shortBounds[band];
            const uint32_t start = 3 * bands.shortBounds[band] + w * width;
            for (uint32_t i = start; i < start + width; ++i)
                s.right[i] = 0.25f;
        };
        fill(4, 0);
        fill(8, 2);
        // A second, lower band in window 2 shows that the highest non-zero band sets the limit:
        // bands 3 to 7 of that window are zero but must stay uncoded.
        fill(2, 2);
        for (int i = 0; i < 36; ++i) {
            s.sf.value[i] = static_cast<uint8_t>((i * 5) % 8);
            // The illegal position is taken from the band's own largest value rather than a fixed
            // number, so it must be filled in along with the factors.
            s.sf.largest[i] = 7;
        }
        const l3_intensity_info info{&s.sf, s.units, s.unitCount, false, scale};
        layer3_stereo(s.left.data(), s.right.data(), 576, false, true, info);
        // Last non-zero band per window; -1 puts every band of window 1 above the limit.
        const int last[3] = {4, -1, 8};
        const double i0 = std::pow(2.0, scale ? -0.5 : -0.25);
        for (uint32_t line = 0; line < 576; ++line) {
            int k = 0;
            while (3u * bands.shortBounds[k + 1] <= line)
                ++k;
            const uint32_t width = bands.shortBounds[k + 1] - bands.shortBounds[k];
            const int w = static_cast<int>((line - 3u * bands.shortBounds[k]) / width);
            // Band 12 has no position and takes that of band 11 in the same window.
            const int index = 3 * (k < 12 ? k : 11) + w;
            const uint32_t pos = s.sf.value[index];
            double L = 1, R = (w == 0 && k == 4) || (w == 2 && (k == 8 || k == 2)) ? 0.25 : 0;
            if (k > last[w] && pos != 7) {
                // The divisions are integer ones: position 3 scales the left by i0^2 and leaves
                // the right at 1, position 4 does the reverse, and position 0 leaves both at 1.
                // With scale 1, i0^2 is 0.5.
                L = pos % 2 ? std::pow(i0, (pos + 1) / 2) : 1.0;
                R = pos % 2 ? 1.0 : std::pow(i0, pos / 2);
            }
            ASSERT_NEAR(s.left[line], L, 2e-7) << "line " << line << " scale " << scale;
            ASSERT_NEAR(s.right[line], R, 2e-7) << "line " << line << " scale " << scale;
        }
    }
}

// A mixed block whose right channel has a non-zero short line keeps its long part out of
// intensity coding; with only long lines non-zero, the long bands above them and every short
// band are intensity-coded.
TEST(Mp3Layer3Stereo, MixedBlockBoundary) {
    const band_layout& bands = kBandLayouts[0];
    for (bool shortNonzero : {false, true}) {
        stereo_setup s = make_stereo(2, true, bands);
        s.right[5] = 0.5f;                                              // long band 1
        if (shortNonzero) s.right[3 * bands.shortBounds[5] + 1] = 0.5f; // short band 5, window 0
        for (int i = 0; i < 35; ++i)
            s.sf.value[i] = 3; // ratio 1: both channels X / 2
        const l3_intensity_info info{&s.sf, s.units, s.unitCount, true, 0};
        layer3_stereo(s.left.data(), s.right.data(), 576, false, true, info);
        for (uint32_t line = 0; line < 576; ++line) {
            bool coded;
            if (line < 36) {
                coded = !shortNonzero && line >= bands.longBounds[2];
            } else {
                int k = 0;
                while (3u * bands.shortBounds[k + 1] <= line)
                    ++k;
                const uint32_t width = bands.shortBounds[k + 1] - bands.shortBounds[k];
                const uint32_t w = (line - 3u * bands.shortBounds[k]) / width;
                // Windows 1 and 2 are zero throughout, so their short bands are all coded; window
                // 0 is coded only above band 5.
                coded = !shortNonzero || w != 0 || k > 5;
            }
            const float expectedLeft = coded ? 0.5f : 1.0f;
            ASSERT_FLOAT_EQ(s.left[line], expectedLeft) << "line " << line << " " << shortNonzero;
        }
    }
}

TEST(Mp3Layer3Reorder, ShortLinesMoveToFrequencyWindowOrder) {
    struct reorder_case {
        uint32_t layout;
        bool mixed;
    };
    // The layouts cover MPEG-1, MPEG-2 at 16 kHz and MPEG-2.5 at 8 kHz, because the start of the
    // short part and the band widths differ between them.
    for (const reorder_case c : {reorder_case{0, false}, reorder_case{1, true},
                                 reorder_case{5, false}, reorder_case{8, true}}) {
        const band_layout& b = kBandLayouts[c.layout];
        l3_granule_side g{};
        g.blockType = 2;
        g.mixedBlock = c.mixed;
        std::vector<float> xr(576);
        // Each line holds its own index, so a value after the call tells where it came from.
        for (size_t i = 0; i < 576; ++i)
            xr[i] = static_cast<float>(i);
        EXPECT_EQ(layer3_reorder(xr.data(), 576, b, g), 576u);
        const uint32_t firstShort = c.mixed ? b.mixedFirstShort : 0;
        // The long part of a mixed block must stay in place; for a pure short block this loop is
        // empty.
        for (uint32_t i = 0; i < 3u * b.shortBounds[firstShort]; ++i)
            ASSERT_EQ(xr[i], float(i));
        for (uint32_t k = firstShort; k < 13; ++k) {
            const uint32_t bk = b.shortBounds[k], width = b.shortBounds[k + 1] - bk;
            for (uint32_t w = 0; w < 3; ++w)
                for (uint32_t j = 0; j < width; ++j)
                    ASSERT_EQ(xr[3 * (bk + j) + w], float(3 * bk + w * width + j))
                        << "layout " << c.layout << " band " << k;
        }
    }
}

TEST(Mp3Layer3Alias, ButterfliesBetweenLongSubbandsOnly) {
    struct alias_case {
        const char* name;
        uint32_t layout, blockType;
        bool mixed;
        uint32_t boundaries; // subband boundaries 1..boundaries get butterflies
    };
    // Only boundaries between two long subbands count. Two long subbands in a mixed block share
    // one boundary, the four at 8 kHz share three, and a pure short block has none.
    const alias_case cases[] = {{"long", 0, 0, false, 31},    {"start", 0, 1, false, 31},
                                {"short", 0, 2, false, 0},    {"mixed", 0, 2, true, 1},
                                {"mixed lsf", 4, 2, true, 1}, {"mixed 8 kHz", 8, 2, true, 3}};
    const double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
    for (const alias_case& t : cases) {
        l3_granule_side g{};
        g.blockType = t.blockType;
        g.mixedBlock = t.mixed;
        std::vector<float> xr(576);
        lcg r{11};
        for (float& v : xr)
            v = static_cast<float>(r.next());
        std::vector<double> expected(xr.begin(), xr.end());
        for (uint32_t sb = 1; sb <= t.boundaries; ++sb)
            for (int i = 0; i < 8; ++i) {
                const double cs = 1 / std::sqrt(1 + c[i] * c[i]),
                             ca = c[i] / std::sqrt(1 + c[i] * c[i]);
                // Both inputs are read before either is written, since each output needs the two
                // old values.
                const double a = expected[18 * sb - 1 - i], b = expected[18 * sb + i];
                expected[18 * sb - 1 - i] = a * cs - b * ca;
                expected[18 * sb + i] = b * cs + a * ca;
            }
        EXPECT_EQ(layer3_alias_reduce(xr.data(), 576, kBandLayouts[t.layout], g), 576u);
        for (size_t i = 0; i < 576; ++i)
            ASSERT_NEAR(xr[i], expected[i], 1e-6) << t.name << " " << i;
    }
    // Lines that are zero stay zero and are not counted.
    l3_granule_side g{};
    std::vector<float> xr(576, 0.0f);
    xr[0] = 1;
    EXPECT_EQ(layer3_alias_reduce(xr.data(), 1, kBandLayouts[0], g), 1u);
    xr[17] = 1;
    EXPECT_EQ(layer3_alias_reduce(xr.data(), 18, kBandLayouts[0], g), 26u);
}

// x_i = sum_k X_k cos(pi / (2n) (2i + 1 + n/2)(2k + 1)), i = 0..n-1.
std::vector<double> imdct_reference(const double* X, int n, int stride) {
    // n / 2 coefficients give n samples. The stride picks one window out of interleaved short
    // lines: 3 for short blocks, 1 for long ones.
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i) {
        double s = 0;
        for (int k = 0; k < n / 2; ++k)
            s += X[k * stride] * std::cos(kPi / (2 * n) * (2 * i + 1 + n / 2.0) * (2 * k + 1));
        x[i] = s;
    }
    return x;
}

// Covers the long shapes only; type 2 never arrives here because the caller windows its three
// short transforms itself.
double window(uint32_t type, int i) {
    const double normal = std::sin(kPi / 36 * (i + 0.5));
    switch (type) {
        case 1:
            return i < 18 ? normal : i < 24 ? 1 : i < 30 ? std::sin(kPi / 12 * (i - 18 + 0.5)) : 0;
        case 3:
            return i < 6 ? 0 : i < 12 ? std::sin(kPi / 12 * (i - 6 + 0.5)) : i < 18 ? 1 : normal;
        default: return normal;
    }
}

TEST(Mp3Imdct, GranulesMatchTheFormulasWithWindowsOverlapAndInversion) {
    struct imdct_case {
        const char* name;
        uint32_t blockType;
        uint32_t longSubbands;
    };
    const imdct_case cases[] = {{"normal", 0, 0}, {"start", 1, 0}, {"short", 2, 0},
                                {"stop", 3, 0},   {"mixed", 2, 2}, {"mixed 8 kHz", 2, 4}};
    for (const imdct_case& c : cases) {
        // Both overlaps start empty and live outside the granule loop, so the second granule
        // checks what the first one left behind.
        std::vector<float> overlap(576, 0.0f);
        std::vector<double> refOverlap(576, 0.0);
        lcg r{5};
        for (int granule = 0; granule < 2; ++granule) {
            std::vector<float> xr(576);
            for (float& v : xr)
                v = static_cast<float>(r.next() * 1000);
            std::vector<double> X(xr.begin(), xr.end());
            std::vector<float> out(576);
            imdct_granule(xr.data(), 576, c.blockType, c.longSubbands, overlap.data(), out.data());
            for (uint32_t sb = 0; sb < 32; ++sb) {
                // The long subbands of a mixed block use the normal window whatever the block type
                // says.
                const uint32_t type = sb < c.longSubbands ? 0 : c.blockType;
                std::vector<double> z(36, 0.0);
                if (type != 2) {
                    const std::vector<double> x = imdct_reference(&X[18 * sb], 36, 1);
                    for (int i = 0; i < 36; ++i)
                        z[i] = x[i] * window(type, i);
                } else {
                    // The three short transforms start at samples 6, 12 and 18 and overlap by six,
                    // so they are added up. Samples 0 to 5 and 30 to 35 stay zero.
                    for (int w = 0; w < 3; ++w) {
                        const std::vector<double> y = imdct_reference(&X[18 * sb + w], 12, 3);
                        for (int i = 0; i < 12; ++i)
                            z[6 + 6 * w + i] += y[i] * std::sin(kPi / 12 * (i + 0.5));
                    }
                }
                for (uint32_t t = 0; t < 18; ++t) {
                    // The first 18 samples complete the previous granule and the last 18 are kept
                    // for the next. The overlap is saved before any sign change, so inversion
                    // affects only the output.
                    double v = z[t] + refOverlap[18 * sb + t];
                    refOverlap[18 * sb + t] = z[t + 18];
                    // Frequency inversion: odd slots of odd subbands change sign, which the
                    // synthesis filter bank expects.
                    if (sb % 2 == 1 && t % 2 == 1) v = -v;
                    // Output is ordered by time slot, 32 subbands per slot, unlike the input and
                    // overlap, which are ordered by subband.
                    ASSERT_NEAR(out[t * 32 + sb], v, 0.02)
                        << c.name << " granule " << granule << " subband " << sb << " slot " << t;
                }
            }
        }
    }
}

// A zero subband yields the previous overlap and leaves none.
TEST(Mp3Imdct, SilentSubbandsOnlyReleaseTheOverlap) {
    std::vector<float> overlap(576);
    for (size_t i = 0; i < 576; ++i)
        overlap[i] = static_cast<float>(i);
    std::vector<float> xr(576, 0.0f), out(576);
    // The line count 0 marks every subband as silent, and the overlap must come out exactly, with
    // no arithmetic beyond the sign.
    imdct_granule(xr.data(), 0, 0, 0, overlap.data(), out.data());
    for (uint32_t sb = 0; sb < 32; ++sb)
        for (uint32_t t = 0; t < 18; ++t) {
            const float v = static_cast<float>(18 * sb + t);
            ASSERT_EQ(out[t * 32 + sb], (sb % 2 && t % 2) ? -v : v);
        }
    for (float v : overlap)
        ASSERT_EQ(v, 0.0f);
}

// The eight-subband AVX2 transform gives what two four-subband ones give, bit for bit, for every
// long window, with overlaps carried over two granules and zeros among the values.
TEST(Mp3Imdct, EightSubbandFormEqualsTheFourSubbandForm) {
    const imdct_long8_proc long8 = imdct_long8_avx2_built();
    if (long8 == nullptr || !bv::pcm::cpu_supports_avx2())
        GTEST_SKIP() << "the AVX2 form is not built or this CPU lacks AVX2";
    // Type 2 is left out because this transform handles long windows only.
    for (uint32_t type : {0u, 1u, 3u}) {
        lcg r{11 + type};
        std::vector<float> ov4(8 * 18), ov8(8 * 18);
        for (size_t i = 0; i < ov4.size(); ++i)
            ov4[i] = ov8[i] = static_cast<float>(r.next() * 3000);
        for (int granule = 0; granule < 2; ++granule) {
            std::vector<float> X(8 * 18);
            // Every seventh value, from index 3 on, is set to zero, which brings signed-zero
            // results into the bitwise comparison.
            for (size_t i = 0; i < X.size(); ++i)
                X[i] = i % 7 == 3 ? 0.0f : static_cast<float>(r.next() * 20000);
            std::vector<float> out4(18 * 32, 0.0f), out8(18 * 32, 0.0f);
            imdct_long4(X.data(), type, ov4.data(), out4.data());
            // The second half starts four subbands on: 4 * 18 values in the input and overlap, but
            // only 4 in the output, where subbands are adjacent.
            imdct_long4(X.data() + 4 * 18, type, ov4.data() + 4 * 18, out4.data() + 4);
            long8(X.data(), type, ov8.data(), out8.data());
            // All 32 columns are compared, so a write beyond the eight subbands by one form shows
            // up.
            for (size_t i = 0; i < out4.size(); ++i)
                ASSERT_EQ(std::bit_cast<uint32_t>(out8[i]), std::bit_cast<uint32_t>(out4[i]))
                    << "type " << type << " granule " << granule << " slot " << i / 32
                    << " subband " << i % 32;
            // The overlaps must match as well, since a difference there would surface only in the
            // next granule.
            for (size_t i = 0; i < ov4.size(); ++i)
                ASSERT_EQ(std::bit_cast<uint32_t>(ov8[i]), std::bit_cast<uint32_t>(ov4[i]))
                    << "type " << type << " granule " << granule << " overlap " << i;
        }
    }
}

// A Layer III frame builder: the header and a side information field list.
struct frame_builder {
    std::vector<uint8_t> bytes;
    // Position of the next bit to write, counted from the start of the frame.
    uint32_t bit = 0;
    void put(uint32_t v, uint32_t n) {
        // Bits go out with the most significant first, as in the stream: put(5, 3) on an empty
        // builder gives the byte 0xA0.
        for (uint32_t i = n; i-- > 0; ++bit) {
            // New bytes are appended as zero, so only the one bits need to be set.
            if (bit / 8 >= bytes.size()) bytes.push_back(0);
            if ((v >> i) & 1) bytes[bit / 8] |= static_cast<uint8_t>(0x80u >> (bit % 8));
        }
    }
};

struct granule_fields {
    // The values must fit the widths written by mpeg1_frame (12, 9, 8 and 4 bits), because put
    // drops higher bits without notice.
    uint32_t part23 = 0, bigValues = 0, globalGain = 150, sfc = 0;
    bool windowSwitching = false;
    uint32_t blockType = 0;
    uint32_t region0 = 0, region1 = 0;
};

// An MPEG-1 44.1 kHz 128 kbit/s joint-stereo frame (417 bytes) with the given granules (the
// same in both channels), main data of zeros.
std::vector<uint8_t> mpeg1_frame(uint32_t mainDataBegin, const granule_fields& f) {
    frame_builder b;
    // Sync word, MPEG-1, Layer III, and the protection bit set, meaning no CRC: side information
    // follows directly after the 4-byte header.
    b.put(0xFFFB, 16);
    b.put(0x90, 8);
    b.put(0x64, 8); // joint stereo, mid/side
    // Nine bits, so a frame can reach back at most 511 bytes.
    b.put(mainDataBegin, 9);
    b.put(0, 3);
    b.put(0, 8); // scfsi
    for (int gr = 0; gr < 2; ++gr)
        for (int ch = 0; ch < 2; ++ch) {
            b.put(f.part23, 12);
            b.put(f.bigValues, 9);
            b.put(f.globalGain, 8);
            b.put(f.sfc, 4);
            b.put(f.windowSwitching, 1);
            // Both branches write 22 bits, which makes each granule-channel 59 bits long. With the
            // 20 bits before them the four make 20 + 4 * 59 = 256 bits, exactly 32 bytes.
            if (f.windowSwitching) {
                b.put(f.blockType, 2);
                b.put(0, 1);
                b.put(0, 10);
                b.put(0, 9);
            } else {
                b.put(0, 15);
                b.put(f.region0, 4);
                b.put(f.region1, 3);
            }
            b.put(0, 3);
        }
    // 144 * 128000 / 44100 rounds down to 417 bytes without padding.
    b.bytes.resize(417, 0);
    return b.bytes;
}

TEST(Mp3Layer3SideInfo, RefusalsAndClampedRegions) {
    const l3_frame facts = layer3_frame_facts(mpeg1_frame(0, {}).data());
    EXPECT_TRUE(facts.mpeg1);
    EXPECT_TRUE(facts.msStereo);
    EXPECT_FALSE(facts.intensityStereo);
    struct side_case {
        const char* name;
        granule_fields fields;
        bool accepted;
    };
    // Big values count pairs: 288 pairs fill all 576 lines, 289 would need 578.
    granule_fields bigValues;
    bigValues.bigValues = 289;
    granule_fields maxBig;
    maxBig.bigValues = 288;
    granule_fields blockZero;
    blockZero.windowSwitching = true;
    granule_fields regions;
    regions.region0 = 15;
    regions.region1 = 7;
    const side_case cases[] = {{"big values 289", bigValues, false},
                               {"big values 288", maxBig, true},
                               {"window switching with block type 0", blockZero, false},
                               {"region counts past the band table", regions, true}};
    for (const side_case& c : cases) {
        const std::vector<uint8_t> frame = mpeg1_frame(0, c.fields);
        l3_side_info side;
        EXPECT_EQ(layer3_read_side_info(frame.data() + 4, 32, facts, &side), c.accepted) << c.name;
        // A fresh state per case keeps one frame's reservoir from influencing the next verdict.
        mp3_layer3_state state{};
        // Without a sink the frame is only parsed, yet a side information error must still refuse
        // it.
        EXPECT_EQ(layer3_decode_frame(state, frame.data(), 417, nullptr) == layer3_status::refused,
                  !c.accepted)
            << c.name;
    }
    l3_side_info side;
    const std::vector<uint8_t> frame = mpeg1_frame(0, regions);
    ASSERT_TRUE(layer3_read_side_info(frame.data() + 4, 32, facts, &side));
    EXPECT_EQ(side.gr[0][0].region1Start, kBandLayouts[0].longBounds[16]);
    EXPECT_EQ(side.gr[0][0].region2Start, 576u);
    // The side information needs all 32 bytes, so one less must be refused.
    EXPECT_FALSE(layer3_read_side_info(frame.data() + 4, 31, facts, &side)) << "truncated";
}

// Impossible part 2/3 lengths are refused; a reach into a reservoir that does not hold the bytes
// gives no samples but keeps the frame's main data for the next frame.
TEST(Mp3Layer3Frame, PartLengthsAndTheReservoir) {
    // The frame less 4 header and 32 side information bytes leaves 381 bytes.
    const uint32_t mainBytes = 417 - 36;
    granule_fields fits;
    // 3048 bits shared by four granule-channels are 762 each, using up the main data exactly.
    fits.part23 = mainBytes * 8 / 4;
    granule_fields tooLong;
    tooLong.part23 = 4095;
    // This state passes through all the frames below, so each expectation depends on the frames
    // before it and their order matters.
    mp3_layer3_state state{};
    uint32_t granules = 0; // granule-channel pairs delivered
    const layer3_sink out{
        [](void* p, uint32_t, uint32_t, uint32_t, const float*) { ++*static_cast<uint32_t*>(p); },
        &granules};
    EXPECT_EQ(layer3_decode_frame(state, mpeg1_frame(0, tooLong).data(), 417, &out),
              layer3_status::refused);
    EXPECT_EQ(layer3_decode_frame(state, mpeg1_frame(0, fits).data(), 417, &out),
              layer3_status::decoded);
    // Two granules of two channels; the refused frame before must have delivered nothing, or the
    // count would be higher.
    EXPECT_EQ(granules, 4u);
    EXPECT_EQ(state.reservoirSize, 0); // every main-data byte used
    granule_fields half;
    // 381 bits each, 1524 in total, which is 190 bytes and 4 bits.
    half.part23 = mainBytes * 8 / 8;
    EXPECT_EQ(layer3_decode_frame(state, mpeg1_frame(0, half).data(), 417, &out),
              layer3_status::decoded);
    // The half-read byte stays in the reservoir: 381 - 190 = 191.
    EXPECT_EQ(state.reservoirSize, static_cast<int32_t>(mainBytes / 2 + mainBytes % 2));
    // Reaching 300 bytes back into a reservoir of 191: no samples; the reservoir then holds this
    // frame's main data as well (the last 511 bytes).
    EXPECT_EQ(layer3_decode_frame(state, mpeg1_frame(300, half).data(), 417, &out),
              layer3_status::no_samples);
    // 191 + 381 = 572 bytes are cut to the newest 511, the farthest a later frame can point back.
    EXPECT_EQ(state.reservoirSize, 511);
    // The same reach of 300 now succeeds, which shows that the frame without samples did leave its
    // bytes behind.
    EXPECT_EQ(layer3_decode_frame(state, mpeg1_frame(300, fits).data(), 417, &out),
              layer3_status::decoded);
    // Parsing without output keeps the same reservoir as decoding.
    mp3_layer3_state parsed{}, decoded{};
    for (int i = 0; i < 3; ++i) {
        // The first frame cannot reach back because the reservoir is empty; the later ones reach
        // 100 bytes into what their predecessor left.
        const std::vector<uint8_t> frame = mpeg1_frame(i ? 100 : 0, half);
        layer3_decode_frame(parsed, frame.data(), 417, nullptr);
        layer3_decode_frame(decoded, frame.data(), 417, &out);
        ASSERT_EQ(parsed.reservoirSize, decoded.reservoirSize);
        // Compares the full 511 bytes, including those past reservoirSize; this works because both
        // states start zeroed and must go through the same writes.
        ASSERT_EQ(std::memcmp(parsed.reservoir, decoded.reservoir, 511), 0);
    }
}

} // namespace
