/*
 * Checks the notch, peak and shelf equalisers from two sides: the response computed from the
 * coefficients that init stored in bq, and the samples that come out of the process functions. A
 * test builds a config, hands it to init, then either evaluates bq at chosen frequencies or runs a
 * signal through the filter. Init and process results are asserted, because the values compared
 * afterwards mean nothing if those calls failed. Gains are compared in dB with tolerances, while
 * passthrough and recurrence tests demand exact equality. Filters carry state between process
 * calls, so tone measurements work on copies and the reinit test deliberately keeps the old state.
 */
#include "filter_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using bvfilt::biquad_magnitude;
using bvfilt::run_reference;
using bvfilt::section_ref;
using bvfilt::to_db;

// The Nyquist checks use kRate / 2 in integer arithmetic, which is exact only for an even rate.
// The highest test tone is 23000 Hz, so the rate also has to stay above 46000.
constexpr uint32_t kRate = 48000;

// Measured steady-state gain of a copy of the filter at one tone.
template <class Filter, class Process>
double measure(const Filter& f, Process process, double tone) {
    // Processing changes the filter's state and f is const, so each tone runs on its own copy. The
    // caller's filter stays as init left it, and one tone cannot leave a tail in the next
    // measurement.
    Filter run = f;
    return bvfilt::tone_gain_db(
        [&](float* out, const float* in, uint64_t n) {
            // ASSERT_EQ leaves only this lambda, which must therefore return void. After a failed
            // call the failure is recorded, but measure still goes on to return a number. The
            // float buffers mean that f must have been set up as bv_format_f32.
            ASSERT_EQ(process(&run, out, in, n), BV_SUCCESS);
        },
        kRate, tone);
}

// Each call uses values that differ from one another, so two swapped arguments would land in the
// wrong fields and be noticed.
TEST(Equalizer, ConfigInitialisers) {
    const bv_notch2_config n = bv_notch2_config_init(bv_format_f32, 2, kRate, 3, 500);
    EXPECT_EQ(n.q, 3.0);
    EXPECT_EQ(n.frequency, 500.0);
    // A q of 0 is replaced by the default. EXPECT_EQ compares doubles exactly, so the default must
    // be this literal; 1/sqrt(2) in full precision would fail.
    EXPECT_EQ(bv_notch2_config_init(bv_format_f32, 2, kRate, 0, 500).q, 0.707107);
    const bv_peak2_config p = bv_peak2_config_init(bv_format_s16, 3, 44100, -4, 2, 900);
    EXPECT_EQ(p.format, bv_format_s16);
    EXPECT_EQ(p.channels, 3u);
    EXPECT_EQ(p.sampleRate, 44100u);
    EXPECT_EQ(p.gainDB, -4.0);
    EXPECT_EQ(p.q, 2.0);
    EXPECT_EQ(p.frequency, 900.0);
    EXPECT_EQ(bv_peak2_config_init(bv_format_s16, 3, 44100, -4, 0, 900).q, 0.707107);
    // A shelf slope of 0 is passed on untouched.
    const bv_loshelf2_config lo = bv_loshelf2_config_init(bv_format_f32, 1, kRate, 6, 0, 200);
    EXPECT_EQ(lo.gainDB, 6.0);
    EXPECT_EQ(lo.shelfSlope, 0.0);
    EXPECT_EQ(lo.frequency, 200.0);
    EXPECT_EQ(bv_hishelf2_config_init(bv_format_f32, 1, kRate, 6, 0, 200).shelfSlope, 0.0);
}

TEST(Equalizer, NotchRemovesItsFrequencyAndPassesTheRest) {
    for (double q : {0.707107, 1.0, 4.0}) {
        bv_notch2 f;
        const bv_notch2_config c = bv_notch2_config_init(bv_format_f32, 1, kRate, q, 1000);
        ASSERT_EQ(bv_notch2_init(&c, &f), BV_SUCCESS);
        // The two limits differ because they test different things. This one looks at the
        // coefficients alone and allows an amplitude of 1e-4; the measured tone also goes through
        // single precision arithmetic and is allowed 1e-3.
        EXPECT_LT(to_db(biquad_magnitude(f.bq, 1000, kRate)), -80);
        EXPECT_LT(measure(f, bv_notch2_process_pcm_frames, 1000), -60) << q;
        // Unity far from the notch: exactly at DC and Nyquist, closely at distant tones.
        EXPECT_NEAR(to_db(biquad_magnitude(f.bq, 0, kRate)), 0, 1e-4);
        EXPECT_NEAR(to_db(biquad_magnitude(f.bq, kRate / 2, kRate)), 0, 1e-4);
        // Both tones lie far out on the skirts. For q = 0.707107 at 30 Hz, W is about 0.03 and |W
        // - 1/W| about 33.3, so the loss is 10 log10(1 + 2 / 33.3^2), roughly 0.008 dB, well
        // inside the 0.2 dB allowed below.
        for (double tone : {30.0, 20000.0}) {
            const double measured = measure(f, bv_notch2_process_pcm_frames, tone);
            EXPECT_NEAR(measured, to_db(biquad_magnitude(f.bq, tone, kRate)), 0.01);
            EXPECT_GT(measured, -0.2) << q << " at " << tone;
        }
        // The half-power points: on the prewarped axis W = tan(pi f / fs) / tan(pi f0 / fs)
        // they solve |W - 1/W| = 1/q.
        for (double sign : {-1.0, 1.0}) {
            // Multiplying out gives W^2 -+ W/q - 1 = 0, whose positive roots are these two; their
            // product is 1. For q = 1 they are 0.618 and 1.618, which the next two lines turn into
            // edges near 619 Hz and 1614 Hz.
            const double w = (std::sqrt(1 + 4 * q * q) + sign) / (2 * q);
            const double f0 = std::tan(bvfilt::kPi * 1000 / kRate);
            // Undoes the prewarping: w * f0 is tan(pi f / fs), so the arc tangent gives back the
            // frequency in Hz.
            const double edge = std::atan(w * f0) * kRate / bvfilt::kPi;
            // Half power is 10 log10(0.5) = -3.0103 dB.
            EXPECT_NEAR(to_db(biquad_magnitude(f.bq, edge, kRate)), -3.0103, 1e-3) << edge;
        }
    }
}

// At frequency 0 the notch's formula gives b1 = a1 = -2 and b2 = a2 = 1: a double pole on the unit
// circle at z = 1, cancelled by a double zero. A running notch moved there would carry its old
// state into that double pole and drift without end, so the section is stored as the exact
// passthrough it equals; once the old state has drained (two frames) the input comes out as it
// went in.
TEST(Equalizer, NotchAtFrequencyZeroIsAnExactPassthrough) {
    const uint32_t channels = 2;
    const size_t frames = 4000;
    const std::vector<float> fIn = bvfilt::f32_signal(channels, frames);
    const std::vector<int16_t> sIn = bvfilt::s16_signal(channels, frames);
    bv_notch2 f32, s16;
    bv_notch2_config cf = bv_notch2_config_init(bv_format_f32, channels, kRate, 1, 1000);
    bv_notch2_config cs = bv_notch2_config_init(bv_format_s16, channels, kRate, 1, 1000);
    ASSERT_EQ(bv_notch2_init(&cf, &f32), BV_SUCCESS);
    ASSERT_EQ(bv_notch2_init(&cs, &s16), BV_SUCCESS);
    std::vector<float> fOut(fIn.size());
    std::vector<int16_t> sOut(sIn.size());
    // These 300 frames at 1000 Hz fill the state of both filters. Without them the reinit below
    // would have no old state to carry over, and the draining would go untested.
    ASSERT_EQ(bv_notch2_process_pcm_frames(&f32, fOut.data(), fIn.data(), 300), BV_SUCCESS);
    ASSERT_EQ(bv_notch2_process_pcm_frames(&s16, sOut.data(), sIn.data(), 300), BV_SUCCESS);
    // Only the frequency changes. Format and channel count must stay as they were, or reinit would
    // refuse the config.
    cf.frequency = cs.frequency = 0;
    ASSERT_EQ(bv_notch2_reinit(&cf, &f32), BV_SUCCESS);
    ASSERT_EQ(bv_notch2_reinit(&cs, &s16), BV_SUCCESS);
    EXPECT_EQ(f32.bq.b0.f32, 1.0f);
    // The s16 path keeps its coefficients as integers scaled by 2^14, so 16384 is the same gain of
    // 1 as the 1.0f above.
    EXPECT_EQ(s16.bq.b0.s32, 16384);
    for (const bv_biquad* bq : {&f32.bq, &s16.bq}) {
        EXPECT_EQ(bq->b1.s32, 0);
        EXPECT_EQ(bq->b2.s32, 0);
        EXPECT_EQ(bq->a1.s32, 0);
        EXPECT_EQ(bq->a2.s32, 0);
    }
    ASSERT_EQ(bv_notch2_process_pcm_frames(&f32, fOut.data(), fIn.data(), frames), BV_SUCCESS);
    ASSERT_EQ(bv_notch2_process_pcm_frames(&s16, sOut.data(), sIn.data(), frames), BV_SUCCESS);
    // Counted in samples, not frames: two frames of two channels make 4 interleaved values. They
    // may still contain the old state and are left out of both comparisons.
    const size_t settled = 2 * channels;
    EXPECT_TRUE(bvfilt::same_bytes(fOut.data() + settled, fIn.data() + settled,
                                   (fIn.size() - settled) * sizeof(float)));
    EXPECT_TRUE(std::equal(sOut.begin() + settled, sOut.end(), sIn.begin() + settled));
}

TEST(Equalizer, PeakReachesItsGainAtTheCentre) {
    for (double gain : {-12.0, -6.0, 3.0, 6.0, 12.0}) {
        for (double q : {0.5, 1.0, 3.0}) {
            bv_peak2 f;
            const bv_peak2_config c = bv_peak2_config_init(bv_format_f32, 1, kRate, gain, q, 2000);
            ASSERT_EQ(bv_peak2_init(&c, &f), BV_SUCCESS);
            SCOPED_TRACE(std::to_string(gain) + " dB, q " + std::to_string(q));
            // At the centre the gain must not depend on q, so the same tight limit serves the
            // whole q loop.
            EXPECT_NEAR(to_db(biquad_magnitude(f.bq, 2000, kRate)), gain, 1e-3);
            EXPECT_NEAR(measure(f, bv_peak2_process_pcm_frames, 2000), gain, 0.01);
            EXPECT_NEAR(to_db(biquad_magnitude(f.bq, 0, kRate)), 0, 1e-3);
            EXPECT_NEAR(to_db(biquad_magnitude(f.bq, kRate / 2, kRate)), 0, 1e-3);
            // At 150 Hz the gain does depend on q, so the measurement is compared with the
            // coefficients' own response. The last check only asks that the peak is local: a 12 dB
            // boost or cut must have shrunk below 6 dB here.
            const double off = measure(f, bv_peak2_process_pcm_frames, 150);
            EXPECT_NEAR(off, to_db(biquad_magnitude(f.bq, 150, kRate)), 0.01);
            EXPECT_LT(std::fabs(off), std::fabs(gain) / 2);
        }
    }
}

// 0 dB gives b0 = a0, b1 = a1, b2 = a2: every sample passes bit for bit in both formats.
TEST(Equalizer, PeakAtZeroGainIsAnExactPassthrough) {
    bv_peak2 f32, s16;
    const bv_peak2_config cf = bv_peak2_config_init(bv_format_f32, 2, kRate, 0, 2, 3000);
    const bv_peak2_config cs = bv_peak2_config_init(bv_format_s16, 2, kRate, 0, 2, 3000);
    ASSERT_EQ(bv_peak2_init(&cf, &f32), BV_SUCCESS);
    ASSERT_EQ(bv_peak2_init(&cs, &s16), BV_SUCCESS);
    EXPECT_EQ(f32.bq.b0.f32, 1.0f);
    // Unlike the notch at frequency 0, the coefficients need not be zero here; it is enough that
    // each b equals its a, so that what one adds the other takes away.
    EXPECT_EQ(f32.bq.b1.f32, f32.bq.a1.f32);
    EXPECT_EQ(f32.bq.b2.f32, f32.bq.a2.f32);
    EXPECT_EQ(s16.bq.b0.s32, 16384);
    EXPECT_EQ(s16.bq.b1.s32, s16.bq.a1.s32);
    EXPECT_EQ(s16.bq.b2.s32, s16.bq.a2.s32);
    const std::vector<float> fIn = bvfilt::f32_signal(2, 3000);
    const std::vector<int16_t> sIn = bvfilt::s16_signal(2, 3000);
    std::vector<float> fOut(fIn.size());
    std::vector<int16_t> sOut(sIn.size());
    ASSERT_EQ(bv_peak2_process_pcm_frames(&f32, fOut.data(), fIn.data(), 3000), BV_SUCCESS);
    ASSERT_EQ(bv_peak2_process_pcm_frames(&s16, sOut.data(), sIn.data(), 3000), BV_SUCCESS);
    // The filters come fresh from init with no old state to drain, so the comparison starts at the
    // very first frame. The length is in bytes: 3000 frames of 2 channels are 6000 floats, or
    // 24000 bytes.
    EXPECT_TRUE(bvfilt::same_bytes(fOut.data(), fIn.data(), fIn.size() * 4));
    EXPECT_TRUE(sOut == sIn);
}

// A shelf applies its full gain on its own side, none on the other, and half of it (in dB) at the
// corner frequency.
TEST(Equalizer, ShelvesReachTheirGainOnTheirSide) {
    for (double gain : {-9.0, -3.0, 4.0, 10.0}) {
        for (double slope : {0.5, 1.0}) {
            SCOPED_TRACE(std::to_string(gain) + " dB, slope " + std::to_string(slope));
            bv_loshelf2 lo;
            bv_hishelf2 hi;
            const bv_loshelf2_config cl =
                bv_loshelf2_config_init(bv_format_f32, 1, kRate, gain, slope, 300);
            const bv_hishelf2_config ch =
                bv_hishelf2_config_init(bv_format_f32, 1, kRate, gain, slope, 6000);
            ASSERT_EQ(bv_loshelf2_init(&cl, &lo), BV_SUCCESS);
            ASSERT_EQ(bv_hishelf2_init(&ch, &hi), BV_SUCCESS);

            EXPECT_NEAR(to_db(biquad_magnitude(lo.bq, 0, kRate)), gain, 1e-3);
            EXPECT_NEAR(to_db(biquad_magnitude(lo.bq, kRate / 2, kRate)), 0, 1e-3);
            // Half is meant in dB, so a gain of 10 gives 5 dB at the corner, whatever the slope.
            EXPECT_NEAR(to_db(biquad_magnitude(lo.bq, 300, kRate)), gain / 2, 1e-3);
            EXPECT_NEAR(to_db(biquad_magnitude(hi.bq, kRate / 2, kRate)), gain, 1e-3);
            EXPECT_NEAR(to_db(biquad_magnitude(hi.bq, 0, kRate)), 0, 1e-3);
            EXPECT_NEAR(to_db(biquad_magnitude(hi.bq, 6000, kRate)), gain / 2, 1e-3);

            // Tolerances follow the distance to the nearest corner on the axis tan(pi f / fs).
            // There 20 Hz is about 15 times below the low corner, the two corners are about 21
            // times apart, and 23000 Hz is about 37 times above the high one. The 20 Hz row is the
            // closest and gets the widest limit.
            const struct {
                double tone, loExpected, hiExpected, tolerance;
            } tones[] = {{20, gain, 0, 0.1},
                         {300, gain / 2, 0, 0.05},
                         {6000, 0, gain / 2, 0.05},
                         {23000, 0, gain, 0.05}};
            for (const auto& t : tones) {
                const double l = measure(lo, bv_loshelf2_process_pcm_frames, t.tone);
                const double h = measure(hi, bv_hishelf2_process_pcm_frames, t.tone);
                // The first pair of checks ties the samples to the coefficients, the second ties
                // them to the ideal shelf. A wrong design fails only the second pair; a wrong
                // process function fails the first.
                EXPECT_NEAR(l, to_db(biquad_magnitude(lo.bq, t.tone, kRate)), 0.01) << t.tone;
                EXPECT_NEAR(h, to_db(biquad_magnitude(hi.bq, t.tone, kRate)), 0.01) << t.tone;
                EXPECT_NEAR(l, t.loExpected, t.tolerance) << t.tone;
                EXPECT_NEAR(h, t.hiExpected, t.tolerance) << t.tone;
            }
        }
    }
}

// The equalisers run the biquad recurrence on their own coefficients, bit for bit, in both formats
// (the s16 path saturates on the boosting designs).
TEST(Equalizer, ProcessingIsTheBiquadRecurrence) {
    const uint32_t channels = 3;
    const std::vector<float> fIn = bvfilt::f32_signal(channels, 900);
    const std::vector<int16_t> sIn = bvfilt::s16_signal(channels, 900);
    for (bv_format format : {bv_format_f32, bv_format_s16}) {
        bv_notch2 notch;
        bv_peak2 peak;
        bv_loshelf2 lo;
        bv_hishelf2 hi;
        const bv_notch2_config cn = bv_notch2_config_init(format, channels, kRate, 2, 700);
        // A boost of 9 dB is a factor of about 2.8, enough to push loud s16 samples past the
        // 16-bit range and so reach the clamping.
        const bv_peak2_config cp = bv_peak2_config_init(format, channels, kRate, 9, 1, 400);
        const bv_loshelf2_config cl = bv_loshelf2_config_init(format, channels, kRate, 8, 1, 250);
        const bv_hishelf2_config ch = bv_hishelf2_config_init(format, channels, kRate, -7, 1, 4000);
        ASSERT_EQ(bv_notch2_init(&cn, &notch), BV_SUCCESS);
        ASSERT_EQ(bv_peak2_init(&cp, &peak), BV_SUCCESS);
        ASSERT_EQ(bv_loshelf2_init(&cl, &lo), BV_SUCCESS);
        ASSERT_EQ(bv_hishelf2_init(&ch, &hi), BV_SUCCESS);
        // Hides the four filter types behind void pointers so that one loop can run them. Each
        // lambda casts back to the type of the filter named in its own row, so the two must be
        // changed together. The lambdas capture nothing, which is what lets them convert to plain
        // function pointers.
        const struct {
            const char* name;
            const bv_biquad* bq;
            bv_result (*process)(void* filter, void* out, const void* in, uint64_t frames);
            void* filter;
        } filters[] = {
            {"notch", &notch.bq,
             [](void* p, void* o, const void* i, uint64_t n) {
                 return bv_notch2_process_pcm_frames(static_cast<bv_notch2*>(p), o, i, n);
             },
             &notch},
            {"peak", &peak.bq,
             [](void* p, void* o, const void* i, uint64_t n) {
                 return bv_peak2_process_pcm_frames(static_cast<bv_peak2*>(p), o, i, n);
             },
             &peak},
            {"loshelf", &lo.bq,
             [](void* p, void* o, const void* i, uint64_t n) {
                 return bv_loshelf2_process_pcm_frames(static_cast<bv_loshelf2*>(p), o, i, n);
             },
             &lo},
            {"hishelf", &hi.bq,
             [](void* p, void* o, const void* i, uint64_t n) {
                 return bv_hishelf2_process_pcm_frames(static_cast<bv_hishelf2*>(p), o, i, n);
             },
             &hi},
        };
        for (const auto& f : filters) {
            SCOPED_TRACE(std::string(f.name) + " " + bv_get_format_name(format));
            // The reference takes over the coefficients init computed. This test therefore cannot
            // notice a wrong design, only a process function that departs from the recurrence; the
            // gain tests above cover the design.
            const section_ref ref = section_ref::of(*f.bq);
            if (format == bv_format_f32) {
                const std::vector<float> expected = run_reference({ref}, fIn, channels);
                std::vector<float> out(fIn.size());
                ASSERT_EQ(f.process(f.filter, out.data(), fIn.data(), 900), BV_SUCCESS);
                // There is no tolerance, so the reference and the filter must do their float
                // operations in the same order and precision.
                EXPECT_TRUE(bvfilt::same_bytes(out.data(), expected.data(), out.size() * 4));
            } else {
                const std::vector<int16_t> expected = run_reference({ref}, sIn, channels);
                std::vector<int16_t> out(sIn.size());
                ASSERT_EQ(f.process(f.filter, out.data(), sIn.data(), 900), BV_SUCCESS);
                EXPECT_TRUE(out == expected);
            }
        }
    }
}

// A sample rate of 0 has no frequency axis: the equalisers leave the signal untouched instead of
// dividing by it.
TEST(Equalizer, SampleRateZeroLeavesTheSignalUntouched) {
    const std::vector<int16_t> in = bvfilt::s16_signal(2, 500);
    std::vector<int16_t> out(in.size());
    bv_notch2 notch;
    bv_peak2 peak;
    bv_loshelf2 lo;
    bv_hishelf2 hi;
    // The other parameters are ordinary ones, with 6 dB of gain where there is a gain, so an
    // unchanged signal can come only from the zero rate. Init has to report success for it, not an
    // error.
    const bv_notch2_config cn = bv_notch2_config_init(bv_format_s16, 2, 0, 1, 1000);
    const bv_peak2_config cp = bv_peak2_config_init(bv_format_s16, 2, 0, 6, 1, 1000);
    const bv_loshelf2_config cl = bv_loshelf2_config_init(bv_format_s16, 2, 0, 6, 1, 1000);
    const bv_hishelf2_config ch = bv_hishelf2_config_init(bv_format_s16, 2, 0, 6, 1, 1000);
    ASSERT_EQ(bv_notch2_init(&cn, &notch), BV_SUCCESS);
    ASSERT_EQ(bv_peak2_init(&cp, &peak), BV_SUCCESS);
    ASSERT_EQ(bv_loshelf2_init(&cl, &lo), BV_SUCCESS);
    ASSERT_EQ(bv_hishelf2_init(&ch, &hi), BV_SUCCESS);
    ASSERT_EQ(bv_notch2_process_pcm_frames(&notch, out.data(), in.data(), 500), BV_SUCCESS);
    EXPECT_TRUE(out == in);
    ASSERT_EQ(bv_peak2_process_pcm_frames(&peak, out.data(), in.data(), 500), BV_SUCCESS);
    EXPECT_TRUE(out == in);
    ASSERT_EQ(bv_loshelf2_process_pcm_frames(&lo, out.data(), in.data(), 500), BV_SUCCESS);
    EXPECT_TRUE(out == in);
    ASSERT_EQ(bv_hishelf2_process_pcm_frames(&hi, out.data(), in.data(), 500), BV_SUCCESS);
    EXPECT_TRUE(out == in);
}

} // namespace
