// The FFT low-pass of the two-stage sinc resampler against a direct convolution in double of the
// zero-stuffed input with the same taps: over many blocks, for any split of the input, and after a
// restart inside the stream.
#include "conversion/sinc_design.h"
#include "conversion/sinc_fft_stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using bv::sinc::fft_stage;

struct stage_guard {
    fft_stage* s = nullptr;
    ~stage_guard() { bv::sinc::fft_stage_destroy(s); }
};

struct stage_case {
    const char* name;
    uint32_t channels, factor, taps;
    double cutoff, beta;
    uint32_t centreHalf; // the centre applied directly: half its span, or 0
};

const stage_case kCases[] = {
    {"factor 1, mono, direct centre", 1, 1, 121, 0.2, 9.0, 14},
    {"factor 1, too short for a direct centre", 2, 1, 85, 0.2, 9.0, 14},
    {"factor 2, stereo, all by transforms", 2, 2, 241, 0.11, 12.0, 0},
    {"factor 2, 3 channels, long, direct centre", 3, 2, 1001, 0.12, 14.0, 14},
    {"factor 2, stereo, narrow direct centre", 2, 2, 513, 0.12, 14.0, 6},
};

std::vector<float> noise(uint32_t channels, size_t frames, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(frames * channels);
    for (float& x : v)
        x = d(rng);
    return v;
}

// Stage frame m of channel c: sum of h[j] u[m - j], u the input zero-stuffed by the factor, the
// taps normalised to a sum of `factor` as the stage does.
std::vector<double> reference(const stage_case& c, const std::vector<float>& x, size_t frames,
                              uint32_t channel) {
    std::vector<float> h(c.taps);
    bv::sinc::kaiser_sinc(c.cutoff, c.beta, c.taps, h.data());
    double sum = 0;
    for (const float v : h)
        sum += v;
    std::vector<double> y(frames * c.factor, 0.0);
    for (size_t m = 0; m < y.size(); ++m) {
        double acc = 0;
        for (uint32_t j = 0; j < c.taps && j <= m; ++j) {
            const size_t u = m - j;
            if (u % c.factor != 0) continue;
            acc += static_cast<double>(h[j]) * x[(u / c.factor) * c.channels + channel];
        }
        y[m] = acc * c.factor / sum;
    }
    return y;
}

// Feeds frames [from, to) in pieces of the given sizes and collects every filtered frame as its
// block completes, planar.
std::vector<std::vector<float>> collect(fft_stage& s, const std::vector<float>& x, size_t from,
                                        size_t to, const std::vector<uint64_t>& sizes) {
    std::vector<std::vector<float>> out(s.channels);
    const uint32_t frames = s.factor * s.block;
    std::vector<float> y(frames);
    size_t at = from;
    for (size_t k = 0; at < to; ++k) {
        const int64_t before = s.validTo;
        const uint64_t n = std::min<uint64_t>(sizes[k % sizes.size()], to - at);
        at += bv::sinc::fft_stage_load(s, x.data() + at * s.channels, n, bv::sinc::active_dot());
        if (s.validTo == before) continue;
        EXPECT_EQ(s.validTo, before + frames);
        for (uint32_t c = 0; c < s.channels; ++c) {
            bv::sinc::fft_stage_copy(s, c, before, y.data(), frames);
            out[c].insert(out[c].end(), y.begin(), y.end());
        }
    }
    return out;
}

TEST(SincFftStage, MatchesDirectConvolutionForAnySplit) {
    for (const stage_case& c : kCases) {
        SCOPED_TRACE(c.name);
        stage_guard g;
        ASSERT_EQ(bv::sinc::fft_stage_create(c.channels, c.factor, c.taps, c.centreHalf, &g.s),
                  BV_SUCCESS);
        fft_stage& s = *g.s;
        ASSERT_GE((s.window - s.block) * c.factor, c.taps - 1);
        EXPECT_EQ(s.centreRow != 0, c.centreHalf != 0 && c.taps > 100);
        bv::sinc::fft_stage_design(s, c.cutoff, c.beta);
        const size_t frames = 5 * size_t{s.block} + 17;
        const std::vector<float> x = noise(c.channels, frames, 11);
        std::vector<std::vector<double>> want;
        for (uint32_t ch = 0; ch < c.channels; ++ch)
            want.push_back(reference(c, x, frames, ch));

        std::vector<std::vector<float>> whole;
        for (const std::vector<uint64_t>& sizes :
             std::vector<std::vector<uint64_t>>{{frames}, {1, 300, 7}, {s.block - 1u}}) {
            bv::sinc::fft_stage_restart(s, 0, 0);
            const std::vector<std::vector<float>> got = collect(s, x, 0, frames, sizes);
            ASSERT_EQ(got[0].size(), size_t{5} * s.block * c.factor);
            if (whole.empty()) whole = got;
            EXPECT_EQ(got, whole) << "first piece " << sizes[0];
        }
        for (uint32_t ch = 0; ch < c.channels; ++ch) {
            double worst = 0;
            for (size_t m = 0; m < whole[ch].size(); ++m)
                worst = std::max(worst, std::fabs(whole[ch][m] - want[ch][m]));
            EXPECT_LT(worst, 2e-6) << "channel " << ch;
        }

        // A restart at block 3 gives that block's frames of the whole stream, bit for bit.
        const uint64_t first = bv::sinc::fft_stage_window_start(s, 3);
        EXPECT_EQ(first, 4u * s.block - s.window);
        bv::sinc::fft_stage_restart(s, first, 3);
        EXPECT_EQ(bv::sinc::fft_stage_missing(s), 4u * s.block - first);
        const std::vector<std::vector<float>> again =
            collect(s, x, static_cast<size_t>(first), frames, {613});
        const size_t skip = size_t{3} * s.block * c.factor;
        for (uint32_t ch = 0; ch < c.channels; ++ch) {
            ASSERT_EQ(again[ch].size(), whole[ch].size() - skip);
            EXPECT_TRUE(std::equal(again[ch].begin(), again[ch].end(), whole[ch].begin() + skip))
                << "channel " << ch;
        }
    }
}

// The s16 path loads the samples as floats of their integer value.
TEST(SincFftStage, S16LoadsTheSampleValues) {
    stage_guard a, b;
    ASSERT_EQ(bv::sinc::fft_stage_create(2, 2, 241, 14, &a.s), BV_SUCCESS);
    ASSERT_EQ(bv::sinc::fft_stage_create(2, 2, 241, 14, &b.s), BV_SUCCESS);
    bv::sinc::fft_stage_design(*a.s, 0.11, 12.0);
    bv::sinc::fft_stage_design(*b.s, 0.11, 12.0);
    const size_t frames = a.s->block;
    std::vector<int16_t> x16(frames * 2);
    std::vector<float> x32(frames * 2);
    for (size_t i = 0; i < x16.size(); ++i) {
        x16[i] = static_cast<int16_t>((i * 7919) % 65536 - 32768);
        x32[i] = x16[i];
    }
    EXPECT_EQ(bv::sinc::fft_stage_load(*a.s, x16.data(), frames, bv::sinc::kScalarDot), frames);
    EXPECT_EQ(bv::sinc::fft_stage_load(*b.s, x32.data(), frames, bv::sinc::kScalarDot), frames);
    ASSERT_EQ(a.s->validTo, 2 * int64_t{a.s->block});
    std::vector<float> ya(2 * frames), yb(2 * frames);
    for (uint32_t c = 0; c < 2; ++c) {
        bv::sinc::fft_stage_copy(*a.s, c, 0, ya.data(), 2 * static_cast<uint32_t>(frames));
        bv::sinc::fft_stage_copy(*b.s, c, 0, yb.data(), 2 * static_cast<uint32_t>(frames));
        EXPECT_EQ(ya, yb);
    }
}

// Frames outside what was filtered since the restart, and before the two kept transforms, read
// as silence.
TEST(SincFftStage, FramesOutsideTheKeptTransformsAreSilence) {
    stage_guard g;
    ASSERT_EQ(bv::sinc::fft_stage_create(1, 1, 121, 0, &g.s), BV_SUCCESS);
    fft_stage& s = *g.s;
    bv::sinc::fft_stage_design(s, 0.2, 9.0);
    const std::vector<float> x(size_t{4} * s.block, 1.0f);
    bv::sinc::fft_stage_restart(s, bv::sinc::fft_stage_window_start(s, 1), 1);
    const uint32_t b = s.block;
    uint64_t at = bv::sinc::fft_stage_window_start(s, 1);
    while (at < 4u * b)
        at += bv::sinc::fft_stage_load(s, x.data() + at, 4u * b - at, bv::sinc::kScalarDot);
    EXPECT_EQ(s.validFrom, int64_t{b});
    EXPECT_EQ(s.validTo, 4 * int64_t{b});
    std::vector<float> y(5 * b, -1.0f);
    bv::sinc::fft_stage_copy(s, 0, -int64_t{b}, y.data(), 5 * b);
    // Blocks 1 (dropped from the two kept) and 0 (before the restart), and frames past the end.
    for (uint32_t i = 0; i < 3 * b; ++i)
        ASSERT_EQ(y[i], 0.0f) << i;
    for (uint32_t i = 3 * b; i < 5 * b; ++i)
        ASSERT_NEAR(y[i], 1.0f, 1e-5f) << i;
}

} // namespace
