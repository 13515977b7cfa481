/*
 * Checks the high-pass filters in f32 and s16 against fixed values, a per-sample reference and
 * analytic magnitudes. A test fills a config, initialises a filter from it, then inspects the
 * coefficients and section counts or processes a signal. For exact checks the filter's sections
 * are turned into reference sections and run_reference applies them to the same input, so the
 * library's block processing is compared with the recurrence for the very coefficients it
 * computed. Gain checks compare measured tones with the magnitude of those coefficients. Reinit
 * checks need an initialised filter first, because a reinit keeps the order and carries old state
 * over.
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

// Turns a cascade into the list of reference sections that run_reference and chain_magnitude work
// on. The two counts limit it to the sections in use: order 5 gives one first-order and two
// second-order entries, and order 0 gives an empty chain.
std::vector<section_ref> chain_of(const bv_hpf& f) {
    return bvfilt::cascade_chain(f.hpf1Count, f.hpf1, f.hpf2Count, f.hpf2);
}

TEST(HighPass, ConfigInitialisers) {
    const bv_hpf1_config one = bv_hpf1_config_init(bv_format_f32, 4, 22050, 80);
    EXPECT_EQ(one.format, bv_format_f32);
    EXPECT_EQ(one.channels, 4u);
    EXPECT_EQ(one.sampleRate, 22050u);
    EXPECT_EQ(one.cutoffFrequency, 80.0);
    EXPECT_EQ(one.q, 0.0);
    EXPECT_EQ(bv_hpf2_config_init(bv_format_f32, 1, 48000, 1000, 0).q, 0.707107);
    EXPECT_EQ(bv_hpf2_config_init(bv_format_f32, 1, 48000, 1000, 3).q, 3.0);
    // The initialiser clamps the order to 8, so 12 becomes 8 while 7 is kept. A larger order
    // reaches init or reinit only when the field is written by hand.
    EXPECT_EQ(bv_hpf_config_init(bv_format_f32, 1, 48000, 1000, 12).order, 8u);
    EXPECT_EQ(bv_hpf_config_init(bv_format_f32, 1, 48000, 1000, 7).order, 7u);
}

// A cutoff of 0 makes a = 1: y = x exactly in both formats, whatever the state.
TEST(HighPass, OnePoleWithCutoffZeroPassesThrough) {
    const std::vector<float> fIn = bvfilt::f32_signal(2, 500);
    const std::vector<int16_t> sIn = bvfilt::s16_signal(2, 500);
    bv_hpf1 f32, s16;
    const bv_hpf1_config cf = bv_hpf1_config_init(bv_format_f32, 2, 48000, 0);
    const bv_hpf1_config cs = bv_hpf1_config_init(bv_format_s16, 2, 48000, 0);
    ASSERT_EQ(bv_hpf1_init(&cf, &f32), BV_SUCCESS);
    ASSERT_EQ(bv_hpf1_init(&cs, &s16), BV_SUCCESS);
    EXPECT_EQ(f32.a.f32, 1.0f);
    // The s16 coefficients are Q14 integers, so 16384 = 2^14 is exactly 1.0.
    EXPECT_EQ(s16.a.s32, 16384);
    // Plants non-zero state between init and processing, in channel 0 for f32 and channel 1 for
    // s16. If that state reached the output, the comparison with the input would fail.
    f32.r1[0].f32 = 0.5f;
    s16.r1[1].s32 = 12345;
    std::vector<float> fOut(fIn.size());
    std::vector<int16_t> sOut(sIn.size());
    ASSERT_EQ(bv_hpf1_process_pcm_frames(&f32, fOut.data(), fIn.data(), 500), BV_SUCCESS);
    ASSERT_EQ(bv_hpf1_process_pcm_frames(&s16, sOut.data(), sIn.data(), 500), BV_SUCCESS);
    EXPECT_TRUE(bvfilt::same_bytes(fOut.data(), fIn.data(), fIn.size() * 4));
    EXPECT_TRUE(sOut == sIn);
}

TEST(HighPass, OnePoleMatchesItsRecurrenceExactly) {
    for (double cutoff : {30.0, 2000.0, 20000.0, 90000.0}) {
        for (uint32_t channels : {1u, 3u, 9u}) {
            bv_hpf1 f32, s16;
            const bv_hpf1_config cf = bv_hpf1_config_init(bv_format_f32, channels, 48000, cutoff);
            const bv_hpf1_config cs = bv_hpf1_config_init(bv_format_s16, channels, 48000, cutoff);
            ASSERT_EQ(bv_hpf1_init(&cf, &f32), BV_SUCCESS);
            ASSERT_EQ(bv_hpf1_init(&cs, &s16), BV_SUCCESS);
            const std::vector<float> fIn = bvfilt::f32_signal(channels, 1001);
            const std::vector<int16_t> sIn = bvfilt::s16_signal(channels, 1001);
            // Each format gets a reference built from its own filter, because the float and Q14
            // coefficients differ by rounding.
            const std::vector<float> fRef = run_reference({section_ref::of(f32)}, fIn, channels);
            const std::vector<int16_t> sRef = run_reference({section_ref::of(s16)}, sIn, channels);
            std::vector<float> fOut(fIn.size());
            std::vector<int16_t> sOut(sIn.size());
            ASSERT_EQ(bv_hpf1_process_pcm_frames(&f32, fOut.data(), fIn.data(), 1001), BV_SUCCESS);
            ASSERT_EQ(bv_hpf1_process_pcm_frames(&s16, sOut.data(), sIn.data(), 1001), BV_SUCCESS);
            EXPECT_TRUE(bvfilt::same_bytes(fOut.data(), fRef.data(), fOut.size() * 4));
            EXPECT_TRUE(sOut == sRef) << cutoff << " Hz, " << channels << " channels";
        }
    }
}

// The one-pole high-pass has a zero at DC, unity gain at Nyquist and its half-power point at the
// cutoff. A constant input settles to an output of exactly 0 in s16, where the rounding of the
// output stays outside the loop and the pole's product shrinks toward zero; in f32 the state's
// rounding (half an ulp of g x, at most |x| 2^-24, per sample) recirculates through the pole and
// leaves at most that much times 1 / (1 - a). A tone at Nyquist comes out at its own level.
TEST(HighPass, OnePoleBlocksDcAndPassesNyquist) {
    const uint32_t fs = 44100;
    // Two seconds of signal, of which only the second half is checked. At 20 Hz the transient
    // falls by a factor of e in about 44100 / (2 pi 20) = 351 frames, so it has long died away
    // after the first 44100.
    const size_t frames = 2 * fs;
    for (double cutoff : {20.0, 200.0, 2205.0}) {
        SCOPED_TRACE(std::to_string(cutoff) + " Hz");
        bv_hpf1 f32, s16;
        const bv_hpf1_config cf = bv_hpf1_config_init(bv_format_f32, 2, fs, cutoff);
        const bv_hpf1_config cs = bv_hpf1_config_init(bv_format_s16, 2, fs, cutoff);
        ASSERT_EQ(bv_hpf1_init(&cf, &f32), BV_SUCCESS);
        ASSERT_EQ(bv_hpf1_init(&cs, &s16), BV_SUCCESS);

        // Channel 0 holds a constant, channel 1 alternates at Nyquist.
        std::vector<float> fIn(2 * frames);
        std::vector<int16_t> sIn(2 * frames);
        for (size_t i = 0; i < frames; ++i) {
            const bool odd = i % 2 == 1;
            fIn[2 * i] = cutoff < 100 ? -0.75f : 0.6f;
            fIn[2 * i + 1] = odd ? -0.5f : 0.5f;
            sIn[2 * i] = cutoff < 100 ? int16_t{-32768} : int16_t{23001};
            sIn[2 * i + 1] = odd ? int16_t{-16384} : int16_t{16384};
        }
        std::vector<float> fOut(fIn.size());
        std::vector<int16_t> sOut(sIn.size());
        ASSERT_EQ(bv_hpf1_process_pcm_frames(&f32, fOut.data(), fIn.data(), frames), BV_SUCCESS);
        ASSERT_EQ(bv_hpf1_process_pcm_frames(&s16, sOut.data(), sIn.data(), frames), BV_SUCCESS);
        // The f32 error bound per unit of input: 2^-24 is the rounding added per sample, and 1 /
        // (1 - a) sums its geometric series through the pole. At 20 Hz 1 - a is near 0.00285,
        // which makes the bound about 2.1e-5.
        const double residue = 0x1p-24 / (1 - double{f32.a.f32});
        for (size_t i = frames / 2; i < frames; ++i) {
            ASSERT_LE(std::fabs(fOut[2 * i]), std::fabs(fIn[0]) * residue) << "frame " << i;
            ASSERT_EQ(sOut[2 * i], 0) << "frame " << i;
            // The factor 0.5 is the level of the Nyquist tone, so the bound scales with it as the
            // DC bound does with fIn[0]; 1e-7 leaves room for rounding in the output itself.
            ASSERT_NEAR(fOut[2 * i + 1], fIn[2 * i + 1], 0.5 * residue + 1e-7) << "frame " << i;
            ASSERT_NEAR(sOut[2 * i + 1], sIn[2 * i + 1], 1) << "frame " << i;
        }

        bv_hpf1 run = f32;
        const bv_hpf1_config mono = bv_hpf1_config_init(bv_format_f32, 1, fs, cutoff);
        ASSERT_EQ(bv_hpf1_init(&mono, &run), BV_SUCCESS);
        const double atCutoff = bvfilt::tone_gain_db(
            [&](float* out, const float* in, uint64_t n) {
                ASSERT_EQ(bv_hpf1_process_pcm_frames(&run, out, in, n), BV_SUCCESS);
            },
            fs, cutoff);
        EXPECT_NEAR(atCutoff, -3.0103, 0.1);
    }
}

// The s16 output may reach nearly twice full scale (a step from -32768 to 32767 passes whole) and
// is saturated, while the state, the input filtered by a gain of at most g, keeps to its 32-bit
// slot. The reference keeps its state in 64 bits, so an overflow of the library's slot would show
// as a mismatch.
TEST(HighPass, OnePoleS16SaturatesAndKeepsItsStateIn32Bits) {
    const struct {
        uint32_t sampleRate;
        double cutoff;
    } cases[] = {{48000, 0.1}, {48000, 1}, {48000, 300}, {48000, 20000}, {0, 1000}};
    std::vector<int16_t> in;
    for (uint32_t period : {1u, 2u, 3u, 50u, 4000u, 100000u}) {
        // Each pass appends a run of -32768 and an equally long run of 32767. Period 1 alternates
        // at Nyquist, while period 100000 holds each level long enough to build up the state. The
        // whole input has 208112 samples.
        for (uint32_t i = 0; i < 2 * period; ++i) {
            in.push_back(i < period ? int16_t{-32768} : int16_t{32767});
        }
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sampleRate) + " Hz, cutoff " + std::to_string(c.cutoff));
        bv_hpf1 f;
        const bv_hpf1_config cfg = bv_hpf1_config_init(bv_format_s16, 1, c.sampleRate, c.cutoff);
        ASSERT_EQ(bv_hpf1_init(&cfg, &f), BV_SUCCESS);
        std::vector<int16_t> out(in.size());
        ASSERT_EQ(bv_hpf1_process_pcm_frames(&f, out.data(), in.data(), in.size()), BV_SUCCESS);
        EXPECT_TRUE(out == run_reference({section_ref::of(f)}, in, 1));
        // Index in.size() - 100000 = 108112 is the first sample of the final 32767 run. With
        // cutoffs of 0.1 and 1 Hz the gain is close to 1, and a step of 65535 exceeds the 16-bit
        // maximum.
        if (c.cutoff <= 1) {
            // The last step up from a long run of -32768 comes out saturated, not wrapped.
            EXPECT_EQ(out[in.size() - 100000], 32767);
        }
    }
}

TEST(HighPass, CascadesEqualTheirSectionsRunInOrder) {
    for (uint32_t order = 0; order <= 8; ++order) {
        for (double cutoff : {40.0, 1500.0, 12000.0}) {
            SCOPED_TRACE("order " + std::to_string(order) + ", cutoff " + std::to_string(cutoff));
            const uint32_t channels = cutoff < 100 ? 1 : (cutoff < 2000 ? 2 : 5);
            bv_hpf f32, s16;
            const bv_hpf_config cf =
                bv_hpf_config_init(bv_format_f32, channels, 48000, cutoff, order);
            const bv_hpf_config cs =
                bv_hpf_config_init(bv_format_s16, channels, 48000, cutoff, order);
            ASSERT_EQ(bv_hpf_init(&cf, &f32), BV_SUCCESS);
            ASSERT_EQ(bv_hpf_init(&cs, &s16), BV_SUCCESS);
            const std::vector<float> fIn = bvfilt::f32_signal(channels, 1500, order + 3);
            const std::vector<int16_t> sIn = bvfilt::s16_signal(channels, 1500, order + 3);
            // Order 0 gives an empty chain, so there the reference is the input itself. For higher
            // orders the s16 reference hands each section's output on as a 16-bit value, and exact
            // equality requires the library to do the same.
            const std::vector<float> fRef = run_reference(chain_of(f32), fIn, channels);
            const std::vector<int16_t> sRef = run_reference(chain_of(s16), sIn, channels);
            std::vector<float> fOut(fIn.size());
            std::vector<int16_t> sOut(sIn.size());
            ASSERT_EQ(bv_hpf_process_pcm_frames(&f32, fOut.data(), fIn.data(), 1500), BV_SUCCESS);
            ASSERT_EQ(bv_hpf_process_pcm_frames(&s16, sOut.data(), sIn.data(), 1500), BV_SUCCESS);
            EXPECT_TRUE(bvfilt::same_bytes(fOut.data(), fRef.data(), fOut.size() * 4));
            EXPECT_TRUE(sOut == sRef);
        }
    }
}

// A high-pass whose cutoff is at or above Nyquist has no passband: its second-order sections are
// silent (all coefficients 0) rather than unstable, from a fresh state and after a reinit of a
// running filter. The one-pole keeps its formula, so order 1 is not among these.
TEST(HighPass, AtOrAboveNyquistIsSilence) {
    const struct {
        uint32_t sampleRate;
        double cutoff;
    } cases[] = {{48000, 24000}, {48000, 40000}, {44100, 22050}, {0, 500}};
    const uint32_t channels = 2;
    const size_t frames = 4000;
    const std::vector<float> fIn = bvfilt::f32_signal(channels, frames);
    const std::vector<int16_t> sIn = bvfilt::s16_signal(channels, frames);
    for (const auto& c : cases) {
        for (uint32_t order : {2u, 4u, 5u, 8u}) {
            SCOPED_TRACE(std::to_string(c.sampleRate) + " Hz, cutoff " + std::to_string(c.cutoff) +
                         ", order " + std::to_string(order));
            for (bool running : {false, true}) {
                bv_hpf f32, s16;
                // Both runs start from a config for an ordinary 500 Hz filter. The fresh case
                // replaces rate and cutoff before init, the running case only after 300 frames, so
                // that its sections hold non-zero state when the reinit zeroes their coefficients.
                bv_hpf_config cf = bv_hpf_config_init(bv_format_f32, channels, 48000, 500, order);
                bv_hpf_config cs = bv_hpf_config_init(bv_format_s16, channels, 48000, 500, order);
                if (!running) {
                    cf.sampleRate = cs.sampleRate = c.sampleRate;
                    cf.cutoffFrequency = cs.cutoffFrequency = c.cutoff;
                }
                ASSERT_EQ(bv_hpf_init(&cf, &f32), BV_SUCCESS);
                ASSERT_EQ(bv_hpf_init(&cs, &s16), BV_SUCCESS);
                std::vector<float> fOut(fIn.size());
                std::vector<int16_t> sOut(sIn.size());
                size_t settled = 0;
                if (running) {
                    ASSERT_EQ(bv_hpf_process_pcm_frames(&f32, fOut.data(), fIn.data(), 300),
                              BV_SUCCESS);
                    ASSERT_EQ(bv_hpf_process_pcm_frames(&s16, sOut.data(), sIn.data(), 300),
                              BV_SUCCESS);
                    cf.sampleRate = cs.sampleRate = c.sampleRate;
                    cf.cutoffFrequency = cs.cutoffFrequency = c.cutoff;
                    ASSERT_EQ(bv_hpf_reinit(&cf, &f32), BV_SUCCESS);
                    ASSERT_EQ(bv_hpf_reinit(&cs, &s16), BV_SUCCESS);
                    // Two frames of two channels make 4 samples, for order 8 as for order 2: a
                    // section with zero coefficients passes nothing on from its input, so the
                    // sections drain side by side instead of one after the other.
                    settled = 2 * channels; // the old state drains in two frames
                }
                // One count serves both filters, since both were built with the same order. Zero
                // feedback terms matter as much as zero feedforward ones: a non-zero a1 or a2
                // would let old state keep circulating after the reinit.
                for (uint32_t i = 0; i < s16.hpf2Count; ++i) {
                    const bv_biquad& q = s16.hpf2[i].bq;
                    const bv_biquad& f = f32.hpf2[i].bq;
                    EXPECT_TRUE(q.b0.s32 == 0 && q.b1.s32 == 0 && q.b2.s32 == 0 && q.a1.s32 == 0 &&
                                q.a2.s32 == 0);
                    EXPECT_TRUE(f.b0.f32 == 0 && f.b1.f32 == 0 && f.b2.f32 == 0 && f.a1.f32 == 0 &&
                                f.a2.f32 == 0);
                }
                ASSERT_EQ(bv_hpf_process_pcm_frames(&f32, fOut.data(), fIn.data(), frames),
                          BV_SUCCESS);
                ASSERT_EQ(bv_hpf_process_pcm_frames(&s16, sOut.data(), sIn.data(), frames),
                          BV_SUCCESS);
                EXPECT_TRUE(std::all_of(fOut.begin() + static_cast<long>(settled), fOut.end(),
                                        [](float v) { return v == 0; }));
                EXPECT_TRUE(std::all_of(sOut.begin() + static_cast<long>(settled), sOut.end(),
                                        [](int16_t v) { return v == 0; }));
            }
        }
    }
}

// Tone gains against |H| of the coefficients and, for even orders, the bilinear Butterworth
// high-pass magnitude 1 / sqrt(1 + (tan(pi fc / fs) / tan(pi f / fs))^(2n)).
TEST(HighPass, ToneGainsFollowTheButterworthResponse) {
    const uint32_t fs = 48000;
    const double fc = 1000;
    for (uint32_t order : {1u, 2u, 3u, 4u, 8u}) {
        bv_hpf f;
        const bv_hpf_config c = bv_hpf_config_init(bv_format_f32, 1, fs, fc, order);
        ASSERT_EQ(bv_hpf_init(&c, &f), BV_SUCCESS);
        const std::vector<section_ref> chain = chain_of(f);
        for (double tone : {200.0, 600.0, 1000.0, 5000.0, 15000.0}) {
            SCOPED_TRACE("order " + std::to_string(order) + ", " + std::to_string(tone) + " Hz");
            bv_hpf run = f;
            const double measured = bvfilt::tone_gain_db(
                [&](float* out, const float* in, uint64_t n) {
                    ASSERT_EQ(bv_hpf_process_pcm_frames(&run, out, in, n), BV_SUCCESS);
                },
                fs, tone);
            // Order 8 at 200 Hz is predicted near -112 dB, too faint to measure through f32
            // rounding, so only the formula below checks it. The other combinations lie above -90
            // dB and are measured too.
            const double predicted = bvfilt::to_db(bvfilt::chain_magnitude(chain, tone, fs));
            if (predicted > -90) {
                EXPECT_NEAR(measured, predicted, 0.01);
            }
            if (order % 2 == 0) {
                // The ratio shrinks as the tone rises. At 1000 Hz it is 1 and each even order
                // gives -10 log10(2) = -3.0103 dB; at 5000 Hz it is about 0.193, and order 2 gives
                // about -0.006 dB. Odd orders contain a one-pole, which this formula does not
                // cover.
                const double ratio =
                    std::tan(bvfilt::kPi * fc / fs) / std::tan(bvfilt::kPi * tone / fs);
                EXPECT_NEAR(predicted, -10 * std::log10(1 + std::pow(ratio, 2.0 * order)), 0.001);
            }
        }
    }
}

TEST(HighPass, CascadeLayoutAndOrderRules) {
    const struct {
        // An odd order takes one first-order section and the rest comes in pairs: 5 = 1 + 2 * 2, 8
        // = 2 * 4. The latency is one frame per first-order section and two per second-order one,
        // which adds up to the order.
        uint32_t order, firstCount, secondCount;
    } layouts[] = {{0, 0, 0}, {1, 1, 0}, {5, 1, 2}, {6, 0, 3}, {8, 0, 4}};
    for (const auto& l : layouts) {
        bv_hpf f;
        const bv_hpf_config c = bv_hpf_config_init(bv_format_s16, 1, 48000, 100, l.order);
        ASSERT_EQ(bv_hpf_init(&c, &f), BV_SUCCESS);
        EXPECT_EQ(f.hpf1Count, l.firstCount);
        EXPECT_EQ(f.hpf2Count, l.secondCount);
        EXPECT_EQ(bv_hpf_get_latency(&f), l.firstCount + 2 * l.secondCount);
    }

    bv_hpf f;
    bv_hpf_config c = bv_hpf_config_init(bv_format_f32, 2, 48000, 100, 5);
    ASSERT_EQ(bv_hpf_init(&c, &f), BV_SUCCESS);
    const bv_hpf before = f;
    // Order 5 has one first-order and two second-order sections. Order 4 differs only in the first
    // count, order 1 only in the second and order 6 in both, so a reinit must compare both counts.
    const struct {
        uint32_t order;
        bv_result expected;
    } changes[] = {{4, BV_INVALID_OPERATION},
                   {6, BV_INVALID_OPERATION},
                   {1, BV_INVALID_OPERATION},
                   {9, BV_INVALID_ARGS}};
    for (const auto& ch : changes) {
        c.order = ch.order;
        EXPECT_EQ(bv_hpf_reinit(&c, &f), ch.expected) << ch.order;
        // A refused reinit must leave no partial change, so the whole struct is compared. The next
        // attempt in the loop then starts from the same filter.
        EXPECT_TRUE(bvfilt::same_bytes(&before, &f, sizeof(f)));
    }
    c.order = 5;
    c.cutoffFrequency = 300;
    EXPECT_EQ(bv_hpf_reinit(&c, &f), BV_SUCCESS);
    c.order = 9;
    EXPECT_EQ(bv_hpf_init(&c, &f), BV_INVALID_ARGS);
}

} // namespace
