/*
 * Exercises the low-pass filters in f32 and s16, from the config initialisers to cascades of up to
 * order 8. The output is held against reference sections built from the filter's own coefficients,
 * while the coefficients are held against figures worked out separately, so an error in either
 * half shows up on its own. Reinit tests change the design on an initialised object and expect the
 * order and the per-channel state to survive. A refused reinit must leave the object untouched.
 */
#include "filter_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using bvfilt::run_reference;
using bvfilt::section_ref;

// Lists the sections in use, first-order ones passed ahead of second-order ones. The result
// depends on the coefficients at the time of the call, so after a reinit it has to be built again.
std::vector<section_ref> chain_of(const bv_lpf& f) {
    return bvfilt::cascade_chain(f.lpf1Count, f.lpf1, f.lpf2Count, f.lpf2);
}

// Recovers q from normalised f32 second-order low-pass coefficients: a2 = (1 - alpha) / (1 +
// alpha) and alpha = sin(w) / (2q).
double section_q(const bv_biquad& bq, double cutoff, double sampleRate) {
    const double a2 = bq.a2.f32;
    // Solving a2 = (1 - alpha) / (1 + alpha) for alpha gives the same form with the two swapped.
    // For 1000 Hz at 48000 Hz and a2 = 0.83101, alpha is 0.0923 and q is 0.13053 / 0.1846 =
    // 0.7071. The filter must be f32, as a2 is read from the float member.
    const double alpha = (1 - a2) / (1 + a2);
    return std::sin(2 * bvfilt::kPi * cutoff / sampleRate) / (2 * alpha);
}

TEST(LowPass, ConfigInitialisers) {
    const bv_lpf1_config one = bv_lpf1_config_init(bv_format_s16, 3, 44100, 900);
    EXPECT_EQ(one.format, bv_format_s16);
    EXPECT_EQ(one.channels, 3u);
    EXPECT_EQ(one.sampleRate, 44100u);
    EXPECT_EQ(one.cutoffFrequency, 900.0);
    EXPECT_EQ(one.q, 0.5);
    EXPECT_EQ(bv_lpf2_config_init(bv_format_f32, 1, 48000, 1000, 0).q, 0.707107);
    EXPECT_EQ(bv_lpf2_config_init(bv_format_f32, 1, 48000, 1000, 2.5).q, 2.5);
    // Negative zero compares equal to 0, so it selects the default q as well.
    EXPECT_EQ(bv_lpf2_config_init(bv_format_f32, 1, 48000, 1000, -0.0).q, 0.707107);
    // Orders above 8 are clamped, up to the largest uint32_t, which must not be taken for a
    // negative number and pass as small.
    const struct {
        uint32_t in, out;
    } orders[] = {{0, 0}, {3, 3}, {8, 8}, {9, 8}, {11, 8}, {0xFFFFFFFF, 8}};
    for (const auto& o : orders) {
        EXPECT_EQ(bv_lpf_config_init(bv_format_f32, 2, 48000, 1000, o.in).order, o.out) << o.in;
    }
}

// a = exp(-2 pi fc / fs), as float and as Q14 truncated toward zero (figures from an independent
// double-precision evaluation).
TEST(LowPass, OnePoleCoefficient) {
    // The Q14 figures show the truncation: 0.8773058 * 16384 = 14373.78 gives 14373, and 0.4904758
    // * 16384 = 8035.96 gives 8035, where rounding would give 14374 and 8036. A cutoff of 0 gives
    // exactly 1.0.
    const struct {
        uint32_t sampleRate;
        double cutoff;
        double a;
        int32_t q14;
    } cases[] = {{48000, 1000, 0.8773057690983457, 14373},
                 {44100, 5000, 0.4904758255421935, 8035},
                 {48000, 0, 1.0, 16384}};
    for (const auto& c : cases) {
        bv_lpf1 f32, s16;
        const bv_lpf1_config cf = bv_lpf1_config_init(bv_format_f32, 1, c.sampleRate, c.cutoff);
        const bv_lpf1_config cs = bv_lpf1_config_init(bv_format_s16, 1, c.sampleRate, c.cutoff);
        ASSERT_EQ(bv_lpf1_init(&cf, &f32), BV_SUCCESS);
        ASSERT_EQ(bv_lpf1_init(&cs, &s16), BV_SUCCESS);
        // 6e-8 is about one float step for values between 0.5 and 1 (2^-24), so the coefficient
        // must be correct almost to the last bit.
        EXPECT_NEAR(f32.a.f32, c.a, 6e-8) << c.cutoff;
        EXPECT_EQ(s16.a.s32, c.q14) << c.cutoff;
    }
}

// Every order, both formats: the library equals the per-sample recurrences of its own sections
// run one after the other.
TEST(LowPass, CascadesEqualTheirSectionsRunInOrder) {
    // Mono and stereo take the fused path for the second-order sections, the others the
    // section-by-section one.
    const struct {
        uint32_t sampleRate;
        double cutoff;
        uint32_t channels;
    } designs[] = {{48000, 1000, 1}, {44100, 6000, 2}, {96000, 150, 3}, {48000, 3000, 8}};
    for (uint32_t order = 0; order <= 8; ++order) {
        for (const auto& d : designs) {
            SCOPED_TRACE("order " + std::to_string(order) + ", cutoff " + std::to_string(d.cutoff));
            const uint32_t channels = d.channels;
            bv_lpf f32, s16;
            const bv_lpf_config cf =
                bv_lpf_config_init(bv_format_f32, channels, d.sampleRate, d.cutoff, order);
            const bv_lpf_config cs =
                bv_lpf_config_init(bv_format_s16, channels, d.sampleRate, d.cutoff, order);
            ASSERT_EQ(bv_lpf_init(&cf, &f32), BV_SUCCESS);
            ASSERT_EQ(bv_lpf_init(&cs, &s16), BV_SUCCESS);

            const std::vector<float> fIn = bvfilt::f32_signal(channels, 1500, order + 1);
            const std::vector<int16_t> sIn = bvfilt::s16_signal(channels, 1500, order + 1);
            const std::vector<float> fRef = run_reference(chain_of(f32), fIn, channels);
            const std::vector<int16_t> sRef = run_reference(chain_of(s16), sIn, channels);
            std::vector<float> fOut(fIn.size());
            std::vector<int16_t> sOut(sIn.size());
            ASSERT_EQ(bv_lpf_process_pcm_frames(&f32, fOut.data(), fIn.data(), 1500), BV_SUCCESS);
            ASSERT_EQ(bv_lpf_process_pcm_frames(&s16, sOut.data(), sIn.data(), 1500), BV_SUCCESS);
            // Equality to the last bit ties down the fused path: a section's s16 output is a
            // 16-bit value before the next section sees it, and f32 operations must give the same
            // rounding as the reference, although float addition is not associative.
            EXPECT_TRUE(bvfilt::same_bytes(fOut.data(), fRef.data(), fOut.size() * 4));
            EXPECT_TRUE(sOut == sRef);
        }
    }
}

TEST(LowPass, OnePoleMatchesItsRecurrenceExactly) {
    for (double cutoff : {50.0, 1000.0, 9000.0}) {
        for (uint32_t channels : {1u, 2u, 7u}) {
            bv_lpf1 f32, s16;
            const bv_lpf1_config cf = bv_lpf1_config_init(bv_format_f32, channels, 48000, cutoff);
            const bv_lpf1_config cs = bv_lpf1_config_init(bv_format_s16, channels, 48000, cutoff);
            ASSERT_EQ(bv_lpf1_init(&cf, &f32), BV_SUCCESS);
            ASSERT_EQ(bv_lpf1_init(&cs, &s16), BV_SUCCESS);
            const std::vector<float> fIn = bvfilt::f32_signal(channels, 999);
            const std::vector<int16_t> sIn = bvfilt::s16_signal(channels, 999);
            const std::vector<float> fRef = run_reference({section_ref::of(f32)}, fIn, channels);
            const std::vector<int16_t> sRef = run_reference({section_ref::of(s16)}, sIn, channels);
            std::vector<float> fOut(fIn.size());
            std::vector<int16_t> sOut(sIn.size());
            ASSERT_EQ(bv_lpf1_process_pcm_frames(&f32, fOut.data(), fIn.data(), 999), BV_SUCCESS);
            ASSERT_EQ(bv_lpf1_process_pcm_frames(&s16, sOut.data(), sIn.data(), 999), BV_SUCCESS);
            EXPECT_TRUE(bvfilt::same_bytes(fOut.data(), fRef.data(), fOut.size() * 4));
            EXPECT_TRUE(sOut == sRef) << cutoff << " Hz, " << channels << " channels";
        }
    }
}

// At equal rates the resampler builds a low-pass at Nyquist; it must be an exact copy in both
// formats, from a fresh filter and (once the old state has drained) after a reinit.
TEST(LowPass, AtOrAboveNyquistIsAnExactPassthrough) {
    // A sample rate of 0 puts Nyquist at 0, so even a cutoff of 0 counts as at or above it and
    // copies the input. At 48000 Hz the same cutoff gives a = 1 instead, as OnePoleCoefficient
    // shows.
    const struct {
        uint32_t sampleRate;
        double cutoff;
    } cases[] = {{48000, 24000}, {48000, 30000}, {44100, 22050}, {8000, 1e9}, {0, 1000}, {0, 0}};
    const uint32_t channels = 2;
    const size_t frames = 4000;
    const std::vector<float> fIn = bvfilt::f32_signal(channels, frames);
    const std::vector<int16_t> sIn = bvfilt::s16_signal(channels, frames);

    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sampleRate) + " Hz, cutoff " + std::to_string(c.cutoff));
        for (uint32_t order : {1u, 2u, 4u, 5u, 8u}) {
            SCOPED_TRACE("order " + std::to_string(order));
            bv_lpf f32, s16;
            const bv_lpf_config cf =
                bv_lpf_config_init(bv_format_f32, channels, c.sampleRate, c.cutoff, order);
            const bv_lpf_config cs =
                bv_lpf_config_init(bv_format_s16, channels, c.sampleRate, c.cutoff, order);
            ASSERT_EQ(bv_lpf_init(&cf, &f32), BV_SUCCESS);
            ASSERT_EQ(bv_lpf_init(&cs, &s16), BV_SUCCESS);
            std::vector<float> fOut(fIn.size());
            std::vector<int16_t> sOut(sIn.size());
            ASSERT_EQ(bv_lpf_process_pcm_frames(&f32, fOut.data(), fIn.data(), frames), BV_SUCCESS);
            ASSERT_EQ(bv_lpf_process_pcm_frames(&s16, sOut.data(), sIn.data(), frames), BV_SUCCESS);
            EXPECT_TRUE(bvfilt::same_bytes(fOut.data(), fIn.data(), fIn.size() * 4));
            EXPECT_TRUE(sOut == sIn);
            // An exact copy needs the identity section, b0 = 1 (16384 in Q14) with no feedback. A
            // b0 even one step lower would already change large samples: 32767 * 16383 / 16384 is
            // about 32765.
            for (uint32_t i = 0; i < s16.lpf2Count; ++i) {
                EXPECT_EQ(s16.lpf2[i].bq.b0.s32, 16384);
                EXPECT_EQ(s16.lpf2[i].bq.a2.s32, 0);
                EXPECT_EQ(f32.lpf2[i].bq.b0.f32, 1.0f);
            }
            if (s16.lpf1Count == 1) {
                EXPECT_EQ(s16.lpf1[0].a.s32, 0);
                EXPECT_EQ(f32.lpf1[0].a.f32, 0.0f);
            }
        }

        // A running filter moved to Nyquist: the one-pole is exact at once, each second-order
        // section after its two frames of latency, and nothing diverges.
        for (uint32_t order : {1u, 2u, 4u, 5u}) {
            bv_lpf f32, s16;
            // The filter starts as an ordinary 3000 Hz design and runs 500 frames, so the reinit
            // finds non-zero state in its sections.
            bv_lpf_config cf = bv_lpf_config_init(bv_format_f32, channels, 48000, 3000, order);
            bv_lpf_config cs = bv_lpf_config_init(bv_format_s16, channels, 48000, 3000, order);
            ASSERT_EQ(bv_lpf_init(&cf, &f32), BV_SUCCESS);
            ASSERT_EQ(bv_lpf_init(&cs, &s16), BV_SUCCESS);
            std::vector<float> fOut(fIn.size());
            std::vector<int16_t> sOut(sIn.size());
            ASSERT_EQ(bv_lpf_process_pcm_frames(&f32, fOut.data(), fIn.data(), 500), BV_SUCCESS);
            ASSERT_EQ(bv_lpf_process_pcm_frames(&s16, sOut.data(), sIn.data(), 500), BV_SUCCESS);
            cf.sampleRate = cs.sampleRate = c.sampleRate;
            cf.cutoffFrequency = cs.cutoffFrequency = c.cutoff;
            ASSERT_EQ(bv_lpf_reinit(&cf, &f32), BV_SUCCESS);
            ASSERT_EQ(bv_lpf_reinit(&cs, &s16), BV_SUCCESS);
            ASSERT_EQ(bv_lpf_process_pcm_frames(&f32, fOut.data(), fIn.data(), frames), BV_SUCCESS);
            ASSERT_EQ(bv_lpf_process_pcm_frames(&s16, sOut.data(), sIn.data(), frames), BV_SUCCESS);
            // Samples to skip: 2 frames * 2 channels = 4 with second-order sections, 0 for order
            // 1. Orders 4 and 5 have two such sections but need no more, because both drain during
            // the same two frames.
            const size_t settled = (order >= 2 ? 2 : 0) * channels;
            EXPECT_TRUE(bvfilt::same_bytes(fOut.data() + settled, fIn.data() + settled,
                                           (fIn.size() - settled) * 4))
                << "order " << order;
            EXPECT_TRUE(std::equal(sOut.begin() + static_cast<long>(settled), sOut.end(),
                                   sIn.begin() + static_cast<long>(settled)))
                << "order " << order;
        }
    }
}

// The one-pole with a = 0 is y = x exactly, whatever its state.
TEST(LowPass, OnePoleAtNyquistIgnoresItsState) {
    for (bv_format format : {bv_format_f32, bv_format_s16}) {
        bv_lpf1 f;
        bv_lpf1_config c = bv_lpf1_config_init(format, 1, 48000, 100);
        ASSERT_EQ(bv_lpf1_init(&c, &f), BV_SUCCESS);
        // The state is planted before the reinit, which keeps it, so the a = 0 design starts with
        // a past value that must not show. The member written has to fit the format: f32 for
        // float, s32 for s16.
        if (format == bv_format_f32) {
            f.r1[0].f32 = 0.75f;
        } else {
            f.r1[0].s32 = -20000;
        }
        c.cutoffFrequency = 24000;
        ASSERT_EQ(bv_lpf1_reinit(&c, &f), BV_SUCCESS);
        const float fIn[] = {0.1f, -0.9f, 1.0f};
        // Both ends of the 16-bit range are included, where clipping or a gain short of 1 would
        // show.
        const int16_t sIn[] = {-32768, 32767, 5};
        float fOut[3];
        int16_t sOut[3];
        if (format == bv_format_f32) {
            ASSERT_EQ(bv_lpf1_process_pcm_frames(&f, fOut, fIn, 3), BV_SUCCESS);
            EXPECT_TRUE(bvfilt::same_bytes(fOut, fIn, sizeof(fIn)));
        } else {
            ASSERT_EQ(bv_lpf1_process_pcm_frames(&f, sOut, sIn, 3), BV_SUCCESS);
            EXPECT_TRUE(bvfilt::same_bytes(sOut, sIn, sizeof(sIn)));
        }
    }
}

// Steady-state tone gains measured through the f32 filter agree with |H| of its coefficients and
// with the Butterworth magnitude 1 / sqrt(1 + (tan(pi f / fs) / tan(pi fc / fs))^(2n)) of the
// bilinear design, for the even orders that are pure bilinear Butterworth cascades.
TEST(LowPass, ToneGainsFollowTheButterworthResponse) {
    const uint32_t fs = 48000;
    const double fc = 1000;
    for (uint32_t order : {1u, 2u, 3u, 4u, 6u, 8u}) {
        bv_lpf f;
        const bv_lpf_config c = bv_lpf_config_init(bv_format_f32, 1, fs, fc, order);
        ASSERT_EQ(bv_lpf_init(&c, &f), BV_SUCCESS);
        const std::vector<section_ref> chain = chain_of(f);
        for (double tone : {100.0, 1000.0, 2500.0, 10000.0}) {
            SCOPED_TRACE("order " + std::to_string(order) + ", " + std::to_string(tone) + " Hz");
            // Each tone starts from a copy of the unused filter, so the tail of the previous tone
            // does not enter the measurement.
            bv_lpf run = f;
            const double measured = bvfilt::tone_gain_db(
                [&](float* out, const float* in, uint64_t n) {
                    ASSERT_EQ(bv_lpf_process_pcm_frames(&run, out, in, n), BV_SUCCESS);
                },
                fs, tone);
            // Order 4 at 10000 Hz is predicted near -85.5 dB and still measured. Orders 6 and 8
            // fall below -90 dB at that tone and are checked against the formula alone.
            const double predicted = bvfilt::to_db(bvfilt::chain_magnitude(chain, tone, fs));
            // Far down the stopband the f32 rounding noise dominates the measurement.
            if (predicted > -90) {
                EXPECT_NEAR(measured, predicted, 0.01);
            }
            if (order % 2 == 0) {
                // For order 2 at 10000 Hz the ratio is 0.76733 / 0.06554 = 11.71, its fourth power
                // about 18785, and the gain -42.74 dB. At the cutoff the ratio is 1 and each even
                // order gives -3.01 dB.
                const double ratio =
                    std::tan(bvfilt::kPi * tone / fs) / std::tan(bvfilt::kPi * fc / fs);
                const double butterworth = -10 * std::log10(1 + std::pow(ratio, 2.0 * order));
                EXPECT_NEAR(predicted, butterworth, 0.001);
            }
        }
    }
    // The figure the design promises: a 1 kHz second-order low-pass at 48 kHz takes 42.74 dB off
    // 10 kHz, and the cutoff is the half-power point.
    bv_lpf2 f;
    const bv_lpf2_config c = bv_lpf2_config_init(bv_format_f32, 1, fs, fc, 0);
    ASSERT_EQ(bv_lpf2_init(&c, &f), BV_SUCCESS);
    EXPECT_NEAR(bvfilt::to_db(bvfilt::biquad_magnitude(f.bq, 10000, fs)), -42.738, 0.002);
    EXPECT_NEAR(bvfilt::to_db(bvfilt::biquad_magnitude(f.bq, 1000, fs)), -3.0103, 0.001);
    EXPECT_NEAR(bvfilt::to_db(bvfilt::biquad_magnitude(f.bq, 1, fs)), 0.0, 1e-5);
}

TEST(LowPass, CascadeLayoutAndSectionQs) {
    const struct {
        uint32_t order, firstCount, secondCount, latency;
        // Butterworth Qs are 1 / (2 cos(theta)), listed here in rising order. Even orders use odd
        // multiples of pi / (2n): order 4 has theta = pi / 8 and 3 pi / 8, giving 0.5412 and
        // 1.3066. Odd orders use multiples of pi / n: order 3 has pi / 3, giving 1.0, and its real
        // pole goes to the one-pole.
        std::vector<double> qs;
    } cases[] = {
        {0, 0, 0, 0, {}},
        {1, 1, 0, 1, {}},
        {2, 0, 1, 2, {0.7071068}},
        {3, 1, 1, 3, {1.0}},
        {4, 0, 2, 4, {0.5411961, 1.3065630}},
        {5, 1, 2, 5, {0.6180340, 1.6180340}},
        {8, 0, 4, 8, {0.5097956, 0.6013449, 0.8999762, 2.5629154}},
    };
    for (const auto& c : cases) {
        bv_lpf f;
        const bv_lpf_config cfg = bv_lpf_config_init(bv_format_f32, 2, 48000, 1000, c.order);
        ASSERT_EQ(bv_lpf_init(&cfg, &f), BV_SUCCESS);
        EXPECT_EQ(f.lpf1Count, c.firstCount) << c.order;
        EXPECT_EQ(f.lpf2Count, c.secondCount) << c.order;
        EXPECT_EQ(bv_lpf_get_latency(&f), c.latency) << c.order;
        EXPECT_EQ(f.sampleRate, 48000u);
        for (size_t i = 0; i < c.qs.size(); ++i) {
            // The tolerance is relative to q. The cutoff and rate passed to section_q must be
            // those of the config, since a2 alone does not determine q.
            EXPECT_NEAR(section_q(f.lpf2[i].bq, 1000, 48000), c.qs[i], 2e-4 * c.qs[i])
                << "order " << c.order << ", section " << i;
        }
    }
}

// A reinit keeps the order: a different count of either section kind is refused and changes
// nothing; an order above 8 (a hand-made configuration) is invalid.
TEST(LowPass, CascadeReinitKeepsTheOrder) {
    bv_lpf f;
    bv_lpf_config cfg = bv_lpf_config_init(bv_format_s16, 2, 48000, 1000, 4);
    ASSERT_EQ(bv_lpf_init(&cfg, &f), BV_SUCCESS);
    const std::vector<int16_t> in = bvfilt::s16_signal(2, 64);
    std::vector<int16_t> out(in.size());
    // Running the filter first leaves non-zero state, so a refused reinit that cleared it would
    // fail the byte comparison below.
    ASSERT_EQ(bv_lpf_process_pcm_frames(&f, out.data(), in.data(), 64), BV_SUCCESS);
    const bv_lpf before = f;
    // Order 4 is 0 first-order and 2 second-order sections. Order 5 shares the second count and
    // orders 2 and 6 share the first, so a comparison of one count alone would let some of them
    // through.
    const struct {
        uint32_t order;
        bv_result expected;
    } cases[] = {{0, BV_INVALID_OPERATION}, {2, BV_INVALID_OPERATION}, {3, BV_INVALID_OPERATION},
                 {5, BV_INVALID_OPERATION}, {6, BV_INVALID_OPERATION}, {9, BV_INVALID_ARGS},
                 {100, BV_INVALID_ARGS}};
    for (const auto& c : cases) {
        cfg.order = c.order;
        EXPECT_EQ(bv_lpf_reinit(&cfg, &f), c.expected) << c.order;
        EXPECT_TRUE(bvfilt::same_bytes(&before, &f, sizeof(f))) << c.order;
    }
    bv_lpf fresh;
    cfg.order = 9;
    EXPECT_EQ(bv_lpf_init(&cfg, &fresh), BV_INVALID_ARGS);
}

// A new cutoff on a running cascade: every section carries on from its state with its new
// coefficients.
TEST(LowPass, CascadeReinitChangesCoefficientsAndKeepsState) {
    for (bv_format format : {bv_format_f32, bv_format_s16}) {
        for (uint32_t order : {3u, 8u}) {
            bv_lpf f;
            bv_lpf_config cfg = bv_lpf_config_init(format, 2, 48000, 1000, order);
            ASSERT_EQ(bv_lpf_init(&cfg, &f), BV_SUCCESS);
            // Taken before any processing; from here on the chain keeps a state of its own.
            std::vector<section_ref> chain = chain_of(f);
            const std::vector<int16_t> in = bvfilt::s16_signal(2, 600);
            const std::vector<float> fin = bvfilt::f32_signal(2, 600);
            std::vector<int16_t> out(in.size()), expected(in.size());
            std::vector<float> fout(fin.size()), fexpected(fin.size());
            const bool isF32 = format == bv_format_f32;
            // Here at is a sample offset and frames a frame count: the second call starts at
            // sample 600, which is frame 300 of a stereo signal.
            auto process = [&](size_t at, size_t frames) {
                return isF32
                           ? bv_lpf_process_pcm_frames(&f, fout.data() + at, fin.data() + at,
                                                       frames)
                           : bv_lpf_process_pcm_frames(&f, out.data() + at, in.data() + at, frames);
            };
            ASSERT_EQ(process(0, 300), BV_SUCCESS);
            cfg.cutoffFrequency = 7000;
            ASSERT_EQ(bv_lpf_reinit(&cfg, &f), BV_SUCCESS);
            ASSERT_EQ(process(600, 300), BV_SUCCESS);

            const std::vector<section_ref> changed = chain_of(f);
            for (size_t i = 0; i < in.size(); ++i) {
                // At the first sample after the reinit only the five coefficients are copied over.
                // Replacing the whole section would throw away the state the reference has built
                // up in the first 300 frames, and that continuity is what is being tested.
                if (i == 600) {
                    for (size_t s = 0; s < chain.size(); ++s) {
                        chain[s].b0 = changed[s].b0;
                        chain[s].b1 = changed[s].b1;
                        chain[s].b2 = changed[s].b2;
                        chain[s].a1 = changed[s].a1;
                        chain[s].a2 = changed[s].a2;
                    }
                }
                // Both formats are carried through the loop, but only the active one is stepped;
                // the other copies its input and is not compared.
                int16_t y = in[i];
                float fy = fin[i];
                for (section_ref& s : chain) {
                    if (isF32) {
                        fy = s.step_f32(fy, static_cast<uint32_t>(i % 2));
                    } else {
                        y = s.step_s16(y, static_cast<uint32_t>(i % 2));
                    }
                }
                expected[i] = y;
                fexpected[i] = fy;
            }
            if (isF32) {
                EXPECT_TRUE(bvfilt::same_bytes(fout.data(), fexpected.data(), fout.size() * 4))
                    << order;
            } else {
                EXPECT_TRUE(out == expected) << order;
            }
        }
    }
}

TEST(LowPass, OrderZeroCopiesItsInput) {
    for (bv_format format : {bv_format_f32, bv_format_s16}) {
        bv_lpf f;
        const bv_lpf_config cfg = bv_lpf_config_init(format, 6, 48000, 1000, 0);
        ASSERT_EQ(bv_lpf_init(&cfg, &f), BV_SUCCESS);
        const std::vector<float> in = bvfilt::f32_signal(6, 300);
        // The fill value of 9 would remain visible wherever the copy stopped short.
        std::vector<float> out(in.size(), 9.0f);
        // A 6-channel frame is 24 bytes in f32 and 12 in s16, so 300 and 600 frames both cover
        // 7200 bytes. With no section to run, the filter only copies, and float data can stand in
        // for s16 samples.
        const uint64_t frames = format == bv_format_f32 ? 300 : 600; // the same bytes either way
        ASSERT_EQ(bv_lpf_process_pcm_frames(&f, out.data(), in.data(), frames), BV_SUCCESS);
        EXPECT_TRUE(out == in);
        std::vector<float> inPlace = in;
        // The same buffer serves as input and output here, and its content must come through
        // unchanged.
        ASSERT_EQ(bv_lpf_process_pcm_frames(&f, inPlace.data(), inPlace.data(), frames),
                  BV_SUCCESS);
        EXPECT_TRUE(inPlace == in);
    }
}

} // namespace
