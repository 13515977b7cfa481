/*
 * Tests the band-pass filter as a single second-order section and as a cascade of up to four of
 * them, in f32 and s16. Design checks read the stored coefficients back and derive q or gain from
 * them. Processing checks run signals through the filter and compare the output with a measured
 * gain, with silence, or with a section-by-section reference. A filter is always set up from a
 * config before it processes or is reinitialised, and filters are local to a test, so no state
 * passes between tests.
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

// A band-pass cascade has second-order sections only, so the bv_lpf1 part goes in as count 0 with
// a null pointer. The type is named because nullptr gives the compiler nothing to deduce it from.
std::vector<section_ref> chain_of(const bv_bpf& f) {
    return bvfilt::cascade_chain<bv_lpf1>(0, nullptr, f.bpf2Count, f.bpf2);
}

// q from normalised f32 band-pass coefficients: b0 = q alpha / (1 + alpha) and
// a2 = (1 - alpha) / (1 + alpha).
double section_q(const bv_biquad& bq) {
    const double a2 = bq.a2.f32;
    // Solves the a2 formula for alpha. With a2 = 0.6, alpha = 0.4 / 1.6 = 0.25, and b0 = 0.1 then
    // gives q = 0.1 * 1.25 / 0.25 = 0.5. At a2 = 1 alpha would be zero and the division below
    // would fail.
    const double alpha = (1 - a2) / (1 + a2);
    return bq.b0.f32 * (1 + alpha) / alpha;
}

// A q of 0 selects the default 0.707107, while a non-zero q is kept. The cascade config limits the
// order to 8, so 11 becomes 8 and 6 stays.
TEST(BandPass, ConfigInitialisers) {
    const bv_bpf2_config two = bv_bpf2_config_init(bv_format_s16, 5, 32000, 700, 0);
    EXPECT_EQ(two.format, bv_format_s16);
    EXPECT_EQ(two.channels, 5u);
    EXPECT_EQ(two.sampleRate, 32000u);
    EXPECT_EQ(two.cutoffFrequency, 700.0);
    EXPECT_EQ(two.q, 0.707107);
    EXPECT_EQ(bv_bpf2_config_init(bv_format_s16, 5, 32000, 700, 4).q, 4.0);
    EXPECT_EQ(bv_bpf_config_init(bv_format_f32, 2, 48000, 1000, 11).order, 8u);
    EXPECT_EQ(bv_bpf_config_init(bv_format_f32, 2, 48000, 1000, 6).order, 6u);
}

// The numerator is q alpha (1 - z^-2): b1 is exactly zero and b2 exactly -b0 in both formats.
TEST(BandPass, NumeratorIsAntisymmetric) {
    const struct {
        uint32_t sampleRate;
        double centre, q;
    } designs[] = {{48000, 1000, 0.707107}, {44100, 60, 10}, {96000, 20000, 0.3}};
    for (const auto& d : designs) {
        bv_bpf2 f32, s16;
        const bv_bpf2_config cf =
            bv_bpf2_config_init(bv_format_f32, 1, d.sampleRate, d.centre, d.q);
        const bv_bpf2_config cs =
            bv_bpf2_config_init(bv_format_s16, 1, d.sampleRate, d.centre, d.q);
        ASSERT_EQ(bv_bpf2_init(&cf, &f32), BV_SUCCESS);
        ASSERT_EQ(bv_bpf2_init(&cs, &s16), BV_SUCCESS);
        EXPECT_EQ(f32.bq.b1.f32, 0.0f);
        EXPECT_EQ(f32.bq.b2.f32, -f32.bq.b0.f32);
        EXPECT_GT(f32.bq.b0.f32, 0.0f);
        EXPECT_EQ(s16.bq.b1.s32, 0);
        // Exact negation survives the Q14 conversion because truncation toward zero is symmetric:
        // 4915.2 and -4915.2 become 4915 and -4915. Rounding down would give -4916 and break this.
        EXPECT_EQ(s16.bq.b2.s32, -s16.bq.b0.s32);
        // The tolerance scales with q. A narrow band puts a2 close to 1, where 1 - a2 magnifies
        // the rounding of the stored float.
        EXPECT_NEAR(section_q(f32.bq), d.q, 1e-4 * d.q);
    }
}

// The peak gain is q, at the centre frequency.
TEST(BandPass, PeakGainEqualsQ) {
    const uint32_t fs = 48000;
    const double centre = 1000;
    for (double q : {0.707107, 2.0, 5.0}) {
        bv_bpf2 f;
        const bv_bpf2_config c = bv_bpf2_config_init(bv_format_f32, 1, fs, centre, q);
        ASSERT_EQ(bv_bpf2_init(&c, &f), BV_SUCCESS);
        // In decibels the three expected peaks are about -3.01, 6.02 and 13.98.
        EXPECT_NEAR(bvfilt::to_db(bvfilt::biquad_magnitude(f.bq, centre, fs)), bvfilt::to_db(q),
                    1e-4);
        for (double tone : {100.0, 1000.0, 3000.0}) {
            // Each tone runs on a copy, so it starts from the freshly initialised state and not
            // from the tail of the previous tone. f itself never processes anything.
            bv_bpf2 run = f;
            const double measured = bvfilt::tone_gain_db(
                [&](float* out, const float* in, uint64_t n) {
                    // A failing ASSERT_EQ here leaves only the lambda, which returns void as gtest
                    // requires; the test body carries on.
                    ASSERT_EQ(bv_bpf2_process_pcm_frames(&run, out, in, n), BV_SUCCESS);
                },
                fs, tone);
            EXPECT_NEAR(measured, bvfilt::to_db(bvfilt::biquad_magnitude(f.bq, tone, fs)), 0.01)
                << "q " << q << ", " << tone << " Hz";
            // Away from the centre the gain must fall by more than 3 dB, which shows that the
            // response peaks there and is not simply flat at q.
            if (tone != centre) {
                EXPECT_LT(measured, bvfilt::to_db(q) - 3);
            }
        }
    }
}

TEST(BandPass, CascadeLayout) {
    // There is one section per two orders. Order 0 is valid and gives an empty cascade with zero
    // latency.
    const struct { uint32_t order, sections; } cases[] = {{0, 0}, {2, 1}, {4, 2}, {6, 3}, {8, 4}};
    for (const auto& c : cases) {
        bv_bpf f;
        const bv_bpf_config cfg = bv_bpf_config_init(bv_format_f32, 2, 48000, 2000, c.order);
        ASSERT_EQ(bv_bpf_init(&cfg, &f), BV_SUCCESS);
        EXPECT_EQ(f.bpf2Count, c.sections);
        // Each section adds two frames of latency, so order 8 reports 8.
        EXPECT_EQ(bv_bpf_get_latency(&f), 2 * c.sections);
        for (uint32_t i = 0; i < c.sections; ++i) {
            EXPECT_NEAR(section_q(f.bpf2[i].bq), 0.707107, 1e-4) << "section " << i;
            // All sections share one design, so the five consecutive coefficients starting at b0
            // must match those of section 0 byte for byte.
            EXPECT_TRUE(bvfilt::same_bytes(&f.bpf2[i].bq.b0, &f.bpf2[0].bq.b0,
                                           5 * sizeof(bv_biquad_coefficient)));
        }
    }
}

TEST(BandPass, CascadeOrderRules) {
    for (uint32_t order : {1u, 3u, 7u, 9u, 10u, 200u}) {
        bv_bpf f;
        const bv_bpf_config cfg = bv_bpf_config_init(bv_format_f32, 2, 48000, 2000, 2);
        bv_bpf_config bad = cfg;
        // The order is written straight into the struct because bv_bpf_config_init would reduce 9,
        // 10 or 200 to 8. Odd orders and orders above 8 must be refused by both init and reinit.
        bad.order = order;
        EXPECT_EQ(bv_bpf_init(&bad, &f), BV_INVALID_ARGS) << order;
        ASSERT_EQ(bv_bpf_init(&cfg, &f), BV_SUCCESS);
        const bv_bpf before = f;
        EXPECT_EQ(bv_bpf_reinit(&bad, &f), BV_INVALID_ARGS) << order;
        // A refused reinit must leave the whole filter untouched, history included.
        EXPECT_TRUE(bvfilt::same_bytes(&before, &f, sizeof(f)));
    }
    bv_bpf f;
    bv_bpf_config cfg = bv_bpf_config_init(bv_format_s16, 1, 48000, 2000, 4);
    ASSERT_EQ(bv_bpf_init(&cfg, &f), BV_SUCCESS);
    const bv_bpf before = f;
    // These orders are valid in themselves, but the filter was built with order 4. Reinit cannot
    // change the number of sections, so the error is BV_INVALID_OPERATION and not BV_INVALID_ARGS.
    for (uint32_t order : {0u, 2u, 6u, 8u}) {
        cfg.order = order;
        EXPECT_EQ(bv_bpf_reinit(&cfg, &f), BV_INVALID_OPERATION) << order;
        EXPECT_TRUE(bvfilt::same_bytes(&before, &f, sizeof(f)));
    }
    // The loop left order at 8, so it has to go back to 4 before a reinit can succeed.
    cfg.order = 4;
    cfg.cutoffFrequency = 500;
    EXPECT_EQ(bv_bpf_reinit(&cfg, &f), BV_SUCCESS);
    // Looking at the last section proves that reinit updates the whole cascade and not just
    // section 0.
    EXPECT_NE(f.bpf2[1].bq.b0.s32, before.bpf2[1].bq.b0.s32);
}

TEST(BandPass, CascadesEqualTheirSectionsRunInOrder) {
    for (uint32_t order : {2u, 4u, 6u, 8u}) {
        for (uint32_t channels : {1u, 2u, 6u}) {
            SCOPED_TRACE("order " + std::to_string(order) + ", " + std::to_string(channels) +
                         " channels");
            bv_bpf f32, s16;
            const bv_bpf_config cf =
                bv_bpf_config_init(bv_format_f32, channels, 48000, 1500, order);
            const bv_bpf_config cs =
                bv_bpf_config_init(bv_format_s16, channels, 48000, 1500, order);
            ASSERT_EQ(bv_bpf_init(&cf, &f32), BV_SUCCESS);
            ASSERT_EQ(bv_bpf_init(&cs, &s16), BV_SUCCESS);
            const std::vector<float> fIn = bvfilt::f32_signal(channels, 1200, order);
            const std::vector<int16_t> sIn = bvfilt::s16_signal(channels, 1200, order);
            const std::vector<float> fRef = run_reference(chain_of(f32), fIn, channels);
            const std::vector<int16_t> sRef = run_reference(chain_of(s16), sIn, channels);
            std::vector<float> fOut(fIn.size());
            std::vector<int16_t> sOut(sIn.size());
            ASSERT_EQ(bv_bpf_process_pcm_frames(&f32, fOut.data(), fIn.data(), 1200), BV_SUCCESS);
            ASSERT_EQ(bv_bpf_process_pcm_frames(&s16, sOut.data(), sIn.data(), 1200), BV_SUCCESS);
            // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 would count as
            // different.
            EXPECT_TRUE(bvfilt::same_bytes(fOut.data(), fRef.data(), fOut.size() * 4));
            EXPECT_TRUE(sOut == sRef);
        }
    }
}

// Like the high-pass, a band-pass centred at or above Nyquist has nothing to pass: silence, never
// an unstable section.
TEST(BandPass, AtOrAboveNyquistIsSilence) {
    // The centres lie exactly on Nyquist (48000 / 2 = 24000), above it, and above the zero Nyquist
    // of a zero sample rate. Init must succeed for all three.
    const struct {
        uint32_t sampleRate;
        double centre;
    } cases[] = {{48000, 24000}, {48000, 25000}, {0, 100}};
    const std::vector<float> fIn = bvfilt::f32_signal(3, 2000);
    const std::vector<int16_t> sIn = bvfilt::s16_signal(3, 2000);
    for (const auto& c : cases) {
        for (uint32_t order : {2u, 4u}) {
            bv_bpf f32, s16;
            const bv_bpf_config cf =
                bv_bpf_config_init(bv_format_f32, 3, c.sampleRate, c.centre, order);
            const bv_bpf_config cs =
                bv_bpf_config_init(bv_format_s16, 3, c.sampleRate, c.centre, order);
            ASSERT_EQ(bv_bpf_init(&cf, &f32), BV_SUCCESS);
            ASSERT_EQ(bv_bpf_init(&cs, &s16), BV_SUCCESS);
            // Both outputs start filled with ones, so a process call that returned success without
            // writing would fail the checks below.
            std::vector<float> fOut(fIn.size(), 1.0f);
            std::vector<int16_t> sOut(sIn.size(), 1);
            ASSERT_EQ(bv_bpf_process_pcm_frames(&f32, fOut.data(), fIn.data(), 2000), BV_SUCCESS);
            ASSERT_EQ(bv_bpf_process_pcm_frames(&s16, sOut.data(), sIn.data(), 2000), BV_SUCCESS);
            EXPECT_TRUE(std::all_of(fOut.begin(), fOut.end(), [](float v) { return v == 0; }))
                << c.sampleRate << " " << c.centre << " order " << order;
            EXPECT_TRUE(std::all_of(sOut.begin(), sOut.end(), [](int16_t v) { return v == 0; }))
                << c.sampleRate << " " << c.centre << " order " << order;
        }
    }
}

} // namespace
