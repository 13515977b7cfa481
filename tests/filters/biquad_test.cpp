/*
 * Tests the general second-order filter on which the other filter types' sections are built, in
 * f32 and s16. Coefficients are first checked as stored, after division by a0 and conversion to
 * float or Q14. Signals then go through the filter and, separately, through a per-sample reference
 * that uses the same stored coefficients, and the two outputs must agree bit for bit. Further
 * tests cover the refusal of a zero a0, output clamping, and a coefficient change in the middle of
 * a stream.
 */
#include "filter_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using bvfilt::run_reference;
using bvfilt::section_ref;

// The arguments 1 to 6 are all different and follow the order b0, b1, b2, a0, a1, a2, so two
// swapped fields would show up.
TEST(Biquad, ConfigInitCopiesEveryField) {
    const bv_biquad_config c = bv_biquad_config_init(bv_format_s16, 7, 1, 2, 3, 4, 5, 6);
    EXPECT_EQ(c.format, bv_format_s16);
    EXPECT_EQ(c.channels, 7u);
    const double fields[] = {c.b0, c.b1, c.b2, c.a0, c.a1, c.a2};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(fields[i], i + 1.0);
    }
}

// Every coefficient is divided by a0 in double, then rounded to float or truncated toward zero
// in Q14.
TEST(Biquad, NormalisesByA0) {
    // Worked values: 0.2 * 16384 = 3276.8 is stored as 3276, and -0.3 * 16384 = -4915.2 as -4915.
    // In the third case the negative a0 flips every sign, so 1 / -4 = -0.25 becomes -4096. In the
    // last, 1.99999 * 16384 is about 32767.84, which rounding would turn into 32768.
    const struct {
        double b0, b1, b2, a0, a1, a2;
        float f32[5];
        int32_t q14[5];
    } cases[] = {
        {1,
         0.5,
         -0.25,
         1,
         -0.3,
         0.2,
         {1, 0.5f, -0.25f, -0.3f, 0.2f},
         {16384, 8192, -4096, -4915, 3276}},
        {0.6,
         -1.2,
         0.3,
         2,
         0.7,
         -0.1,
         {0.3f, -0.6f, 0.15f, 0.35f, -0.05f},
         {4915, -9830, 2457, 5734, -819}},
        {1,
         2,
         3,
         -4,
         1,
         -2,
         {-0.25f, -0.5f, -0.75f, -0.25f, 0.5f},
         {-4096, -8192, -12288, -4096, 8192}},
        // Just below a Q14 step: truncation, not rounding.
        {0.99999,
         -0.99999,
         -0.00003,
         1,
         0.00003,
         1.99999,
         {0.99999f, -0.99999f, -0.00003f, 0.00003f, 1.99999f},
         {16383, -16383, 0, 0, 32767}},
    };
    for (const auto& c : cases) {
        bv_biquad f32{}, s16{};
        bv_biquad_config cfg =
            bv_biquad_config_init(bv_format_f32, 1, c.b0, c.b1, c.b2, c.a0, c.a1, c.a2);
        ASSERT_EQ(bv_biquad_init(&cfg, &f32), BV_SUCCESS);
        cfg.format = bv_format_s16;
        ASSERT_EQ(bv_biquad_init(&cfg, &s16), BV_SUCCESS);
        // The expected arrays have five entries because a0 is divided out and not stored. Their
        // order is b0, b1, b2, a1, a2.
        const bv_biquad_coefficient* gotF[] = {&f32.b0, &f32.b1, &f32.b2, &f32.a1, &f32.a2};
        const bv_biquad_coefficient* gotQ[] = {&s16.b0, &s16.b1, &s16.b2, &s16.a1, &s16.a2};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(gotF[i]->f32, c.f32[i]) << "coefficient " << i << " of b0 " << c.b0;
            EXPECT_EQ(gotQ[i]->s32, c.q14[i]) << "coefficient " << i << " of b0 " << c.b0;
        }
    }
}

// Any double has a defined Q14 value: saturation at the int32 range, NaN to 0. Runs under the
// sanitizer build, which would flag an out-of-range float-to-integer conversion.
TEST(Biquad, Q14ConversionIsDefinedForEveryValue) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The scale is 2^14, so 131072 * 16384 = 2^31 is one more than int32 holds and saturates.
    // 131071.9999 falls about 1.64 short of 2^31 after scaling, and truncation gives 2147483646.
    // Dividing 1 by 1e-300 overflows the range only after normalisation, so the limit has to apply
    // to the quotient. A NaN a0 is not equal to zero, so init accepts it and the coefficients
    // become 0.
    const struct {
        double value;
        double a0;
        int32_t expected;
    } cases[] = {
        {1e300, 1, INT32_MAX},
        {-1e300, 1, INT32_MIN},
        {inf, 1, INT32_MAX},
        {-inf, 1, INT32_MIN},
        {nan, 1, 0},
        {1, 1e-300, INT32_MAX},
        {-1, 1e-300, INT32_MIN},
        {1, nan, 0},
        {131072.0, 1, INT32_MAX},                    // 2^31 after scaling
        {-131072.0, 1, INT32_MIN},                   // -2^31 is representable
        {131071.99993896484375, 1, INT32_MAX},       // exactly 2^31 - 1
        {-131071.99993896484375 * 2, 2, -INT32_MAX}, // exactly -(2^31 - 1)
        {131071.9999, 1, 2147483646},
    };
    for (const auto& c : cases) {
        // The value goes into b0, b1, b2 and a1, so the feedback path gets an extreme coefficient
        // too; a2 stays 0.
        const bv_biquad_config cfg =
            bv_biquad_config_init(bv_format_s16, 2, c.value, c.value, c.value, c.a0, c.value, 0);
        bv_biquad bq;
        ASSERT_EQ(bv_biquad_init(&cfg, &bq), BV_SUCCESS) << c.value;
        EXPECT_EQ(bq.b0.s32, c.expected) << c.value << " / " << c.a0;
        EXPECT_EQ(bq.a1.s32, c.expected) << c.value << " / " << c.a0;
        // The wrapping integer recurrence accepts any coefficients.
        const std::vector<int16_t> in = bvfilt::s16_signal(2, 64);
        std::vector<int16_t> out(in.size());
        EXPECT_EQ(bv_biquad_process_pcm_frames(&bq, out.data(), in.data(), 64), BV_SUCCESS);
        EXPECT_TRUE(out == run_reference({section_ref::of(bq)}, in, 2));
    }
}

TEST(Biquad, RejectsZeroA0BeforeAnythingElse) {
    bv_biquad bq;
    const bv_biquad_config good = bv_biquad_config_init(bv_format_f32, 2, 1, 0, 0, 1, 0.5, 0);
    bv_biquad_config bad = good;
    // The first call checks init. The later ones use a working filter, so that the final
    // comparison can show that a refused reinit changes nothing.
    bad.a0 = 0;
    EXPECT_EQ(bv_biquad_init(&bad, &bq), BV_INVALID_ARGS);
    ASSERT_EQ(bv_biquad_init(&good, &bq), BV_SUCCESS);
    const bv_biquad before = bq;
    EXPECT_EQ(bv_biquad_reinit(&bad, &bq), BV_INVALID_ARGS);
    // Negative zero compares equal to zero, so it must be refused as well.
    bad.a0 = -0.0;
    bad.format = bv_format_s16; // would be BV_INVALID_OPERATION, but a0 is checked first
    EXPECT_EQ(bv_biquad_reinit(&bad, &bq), BV_INVALID_ARGS);
    EXPECT_TRUE(bvfilt::same_bytes(&before, &bq, sizeof(bq)));
}

// Coefficient sets for the exactness tests: ordinary designs, a resonant one, and gains large
// enough that the s16 state overflows 32 bits and must wrap.
const double kCoefficientSets[][6] = {
    {0.2, 0.4, 0.2, 1, -0.5, 0.3},   {1, -1.9, 0.95, 1, -1.98, 0.9801},
    {0.7, 0.1, -0.3, 1.4, 0.2, 0.6}, {2.5, -1.0, 0.5, 1, 0.4, -0.2},
    {100, 50, -75, 1, -1.5, 0.8},
};

// The samples must match bit for bit, so the filter has to do the same float operations in the
// same order as the reference. Regrouping the sums or fusing a multiply with an add could change
// the last bit.
TEST(Biquad, F32MatchesThePerSampleRecurrenceExactly) {
    for (const auto& k : kCoefficientSets) {
        // Channel counts 5 and 11 are not multiples of 2, 4 or 8, and 777 frames is 8 * 97 + 1, so
        // code that works in blocks of those sizes must also handle its remainders correctly.
        for (uint32_t channels : {1u, 2u, 5u, 8u, 11u}) {
            // Each set is ordered b0, b1, b2, a0, a1, a2, as the config helper takes them.
            const bv_biquad_config cfg =
                bv_biquad_config_init(bv_format_f32, channels, k[0], k[1], k[2], k[3], k[4], k[5]);
            bv_biquad bq;
            ASSERT_EQ(bv_biquad_init(&cfg, &bq), BV_SUCCESS);
            const std::vector<float> in = bvfilt::f32_signal(channels, 777, channels);
            const std::vector<float> expected = run_reference({section_ref::of(bq)}, in, channels);
            std::vector<float> out(in.size());
            ASSERT_EQ(bv_biquad_process_pcm_frames(&bq, out.data(), in.data(), 777), BV_SUCCESS);
            EXPECT_TRUE(bvfilt::same_bytes(out.data(), expected.data(), out.size() * 4))
                << "b0 " << k[0] << ", " << channels << " channels";
        }
    }
}

// With b0 = 100 the Q14 coefficient is 1638400, so a sample of 1311 already gives 2147942400,
// above the int32 maximum of 2147483647. Filter and reference must wrap in the same way, and
// saturating the state in one of them would break the match.
TEST(Biquad, S16MatchesTheIntegerRecurrenceExactly) {
    for (const auto& k : kCoefficientSets) {
        for (uint32_t channels : {1u, 2u, 5u, 8u, 11u}) {
            const bv_biquad_config cfg =
                bv_biquad_config_init(bv_format_s16, channels, k[0], k[1], k[2], k[3], k[4], k[5]);
            bv_biquad bq;
            ASSERT_EQ(bv_biquad_init(&cfg, &bq), BV_SUCCESS);
            const std::vector<int16_t> in = bvfilt::s16_signal(channels, 777, channels);
            const std::vector<int16_t> expected =
                run_reference({section_ref::of(bq)}, in, channels);
            std::vector<int16_t> out(in.size());
            ASSERT_EQ(bv_biquad_process_pcm_frames(&bq, out.data(), in.data(), 777), BV_SUCCESS);
            EXPECT_TRUE(out == expected) << "b0 " << k[0] << ", " << channels << " channels";
        }
    }
}

TEST(Biquad, S16ClampsTheOutputButTheStateFollowsTheExactValue) {
    // b0 = 1 is Q14 16384 and passes the extreme codes unchanged.
    {
        const bv_biquad_config cfg = bv_biquad_config_init(bv_format_s16, 1, 1, 0, 0, 1, 0, 0);
        bv_biquad bq;
        ASSERT_EQ(bv_biquad_init(&cfg, &bq), BV_SUCCESS);
        // Both ends of the range are included, along with -1 and 1, which would show an offset or
        // a rounding error in the shift back from Q14.
        const int16_t in[] = {-32768, 32767, 0, -1, 1, 32767, -32768};
        int16_t out[7];
        ASSERT_EQ(bv_biquad_process_pcm_frames(&bq, out, in, 7), BV_SUCCESS);
        EXPECT_TRUE(bvfilt::same_bytes(in, out, sizeof(in)));
    }
    // y = 2x + 0.5 y[n-1]: 30000 gives 60000 (clamped to 32767) and the feedback continues from
    // 60000, not from 32767.
    {
        // Feedback is subtracted, so a1 = -0.5 adds half of the previous output.
        const bv_biquad_config cfg = bv_biquad_config_init(bv_format_s16, 1, 2, 0, 0, 1, -0.5, 0);
        bv_biquad bq;
        ASSERT_EQ(bv_biquad_init(&cfg, &bq), BV_SUCCESS);
        // After each loud sample come zeros, so the next outputs show the feedback alone.
        const int16_t in[] = {30000, 0, 0, -30000, 0};
        int16_t out[5];
        ASSERT_EQ(bv_biquad_process_pcm_frames(&bq, out, in, 5), BV_SUCCESS);
        // The exact values are 60000, 30000, 15000, -60000 + 7500 = -52500, and -26250. Only the
        // first and fourth are clamped. Feeding back the clamped 32767 would make the second
        // output about 16383.
        const int16_t expected[] = {32767, 30000, 15000, -32768, -26250};
        EXPECT_TRUE(bvfilt::same_bytes(out, expected, sizeof(out)))
            << out[0] << " " << out[1] << " " << out[2] << " " << out[3] << " " << out[4];
    }
}

// New coefficients apply from the next sample on, with the state as it was.
TEST(Biquad, ReinitSwapsCoefficientsAndKeepsTheState) {
    for (bv_format format : {bv_format_f32, bv_format_s16}) {
        bv_biquad_config cfg = bv_biquad_config_init(format, 3, 0.3, 0.2, 0.1, 1, -0.4, 0.2);
        bv_biquad bq;
        ASSERT_EQ(bv_biquad_init(&cfg, &bq), BV_SUCCESS);
        // Taken before the reinit, so the reference holds the old coefficients for the first half.
        section_ref ref = section_ref::of(bq);
        const std::vector<float> fIn = bvfilt::f32_signal(3, 200);
        const std::vector<int16_t> sIn = bvfilt::s16_signal(3, 200);
        // One untyped pointer serves both formats. It points into fIn or sIn, which outlive its
        // use.
        const void* in = format == bv_format_f32 ? static_cast<const void*>(fIn.data())
                                                 : static_cast<const void*>(sIn.data());
        const size_t sampleBytes = bv_get_bytes_per_sample(format);
        // 200 frames of 3 channels make 600 samples; the buffers are counted in bytes so that one
        // comparison covers both formats.
        std::vector<unsigned char> out(600 * sampleBytes), expected(600 * sampleBytes);

        ASSERT_EQ(bv_biquad_process_pcm_frames(&bq, out.data(), in, 100), BV_SUCCESS);
        // Format and channel count stay the same, since a reinit may change only the coefficients.
        // Here a0 is 2, so the filter ends up with b0 = -0.3 and a1 = 0.15.
        cfg = bv_biquad_config_init(format, 3, -0.6, 0.9, 0.25, 2, 0.3, -0.5);
        ASSERT_EQ(bv_biquad_reinit(&cfg, &bq), BV_SUCCESS);
        // The second half starts after 100 frames, or 300 samples: byte 1200 for f32 and byte 600
        // for s16.
        ASSERT_EQ(bv_biquad_process_pcm_frames(
                      &bq, out.data() + 300 * sampleBytes,
                      static_cast<const unsigned char*>(in) + 300 * sampleBytes, 100),
                  BV_SUCCESS);

        for (size_t i = 0; i < 600; ++i) {
            // Sample 300 is channel 0 of frame 100, so all three channels switch on the same
            // frame. Only the coefficients are copied, because the reference must keep its own
            // history. Rebuilding it from bq would not give the state at this point, as bq has
            // already run all 200 frames.
            if (i == 300) {
                ref.b0 = bq.b0;
                ref.b1 = bq.b1;
                ref.b2 = bq.b2;
                ref.a1 = bq.a1;
                ref.a2 = bq.a2;
            }
            // Samples are interleaved, so the remainder picks the channel whose history is used:
            // sample 301 belongs to channel 1.
            const auto c = static_cast<uint32_t>(i % 3);
            if (format == bv_format_f32) {
                const float y = ref.step_f32(fIn[i], c);
                // The result is copied as bytes because the buffer holds unsigned char, not float.
                std::memcpy(expected.data() + i * 4, &y, 4);
            } else {
                const int16_t y = ref.step_s16(sIn[i], c);
                std::memcpy(expected.data() + i * 2, &y, 2);
            }
        }
        EXPECT_TRUE(out == expected) << bv_get_format_name(format);
    }
}

} // namespace
